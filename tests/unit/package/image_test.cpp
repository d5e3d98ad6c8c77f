// Packages loaded from memory (velsh's inputs): relocated like a file,
// but outside the package table.
#include "machine_fixture.h"

TEST_F(MachineTest, PackageImageIsRelocatedOutsideThePackageTable) {
  pkgformat::Package pkg;
  // The payload is the text in two-byte characters, high byte first, with a two-byte zero at the
  // end.
  pkgformat::ObjectId text = pkg.AddBinary(pkg.Sym("String"), {0, 'h', 0, 'i', 0, 0});
  pkgformat::ObjectId frame = pkg.AddFrame({{"greeting", pkgformat::Value::Ptr(text)}});
  pkg.AddRoot(pkgformat::Value::Ptr(frame));
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(pkgformat::Write(pkg, bytes, &error)) << error;

  // Two rounds more than kMaxPackages would overflow the table if an image took an entry. Every
  // round loads the same buffer, so loading must leave its bytes as they were.
  for (int round = 0; round < kMaxPackages + 2; round++) {
    ObjHeader* first = LoadPackageImage(bytes.data(), uint32_t(bytes.size()), "input");
    Ref partFrame = ObjectSlots(first)[0];
    ASSERT_TRUE(IsFrame(partFrame));
    EXPECT_TRUE(IsReadOnly(partFrame));
    Ref greeting = GetSlot(partFrame, Intern("greeting"));
    ASSERT_TRUE(IsString(greeting));
    EXPECT_EQ(ObjectPayload(RefToObject(greeting))[3], 'i');
  }
  EXPECT_EQ(NumPackages, 0);

  // The first 60 bytes keep the size field, which still gives the full length.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 60);
  EXPECT_FATAL(LoadPackageImage(truncated.data(), uint32_t(truncated.size()), "short input"),
               "InstallPackage: malformed package \\(file shorter than its size field\\): short input");
}
