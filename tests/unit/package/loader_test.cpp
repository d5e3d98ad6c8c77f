// Package loading at the level of words: a package file written byte by
// byte (big-endian, file-relative pointers) and the words the loader leaves
// in the package block.
#include <cstring>
#include "machine_fixture.h"

namespace {

void PutBE32(std::vector<uint8_t>& f, size_t at, uint32_t w) {
  f[at] = uint8_t(w >> 24);
  f[at + 1] = uint8_t(w >> 16);
  f[at + 2] = uint8_t(w >> 8);
  f[at + 3] = uint8_t(w);
}

// Appends one object at the next multiple of 8 of the part data, which
// starts at file offset `dirSize`. Returns its offset in the part data.
uint32_t PutObject(std::vector<uint8_t>& f, uint32_t dirSize, uint32_t flags, uint32_t classWord,
                   const std::vector<uint8_t>& payload) {
  while ((f.size() - dirSize) % 8) f.push_back(0);
  uint32_t at = uint32_t(f.size());
  f.resize(at + kHeaderSize);
  PutBE32(f, at, uint32_t(kHeaderSize + payload.size()) << 8 | flags);
  PutBE32(f, at + 4, 0);
  PutBE32(f, at + 8, classWord);
  f.insert(f.end(), payload.begin(), payload.end());
  return at - dirSize;
}

std::vector<uint8_t> BE32(uint32_t w) {
  return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
}

std::vector<uint8_t> SymbolPayload(uint32_t hash, const char* name) {
  std::vector<uint8_t> p = BE32(hash);
  for (const char* c = name;; c++) {  // the name and its terminating 0
    p.push_back(uint8_t(*c));
    if (!*c) break;
  }
  return p;
}

void Install(const std::vector<uint8_t>& file) {
  std::string path = ::testing::TempDir() + "vel_loader_XXXXXX";
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
  close(fd);
  InstallPackage(path.c_str());
  unlink(path.c_str());
}

}  // namespace

// A package with a 96-byte directory. The part data starts at file offset
// 96, so the file pointer 0x61 names its first object and 0x79 the object
// 24 bytes further on.
TEST_F(MachineTest, LoadingConvertsEveryWordOfThePartData) {
  constexpr uint32_t kDir = 96;
  const uint32_t realHash = SymbolHash("Real"), stringHash = SymbolHash("String");
  // The hashes must differ from their byte-swapped form, or a missing swap
  // would go unseen.
  ASSERT_NE(realHash, EndianSwap32(realHash));
  ASSERT_NE(stringHash, EndianSwap32(stringHash));

  std::vector<uint8_t> file(kDir, 0);
  memcpy(file.data(), "package0", 8);
  // Part data offsets: 0 the array, 24 'Real, 48 the Real, 72 'String, 96
  // the String.
  std::vector<uint8_t> slots;
  for (uint32_t w : {0x00000079u, 0x00000061u, 0x00000028u}) {  // 24 bytes in all
    std::vector<uint8_t> b = BE32(w);
    slots.insert(slots.end(), b.begin(), b.end());
  }
  // Its class word is the magic pointer @0x48D.
  EXPECT_EQ(PutObject(file, kDir, kArrayFlags, 0x00001237, slots), 0u);
  EXPECT_EQ(PutObject(file, kDir, kBinaryFlags, kSymbolClassMarker, SymbolPayload(realHash, "Real")), 24u);
  EXPECT_EQ(PutObject(file, kDir, kBinaryFlags, 0x79, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}), 48u);
  EXPECT_EQ(PutObject(file, kDir, kBinaryFlags, kSymbolClassMarker, SymbolPayload(stringHash, "String")), 72u);
  const std::vector<uint8_t> chars = {0x00, 0x48, 0x00, 0xE9, 0x00, 0x00};  // "Hé"
  EXPECT_EQ(PutObject(file, kDir, kBinaryFlags, kDir + 72 + 1, chars), 96u);
  PutBE32(file, 28, uint32_t(file.size()));
  PutBE32(file, 44, kDir);

  Install(file);
  ASSERT_EQ(NumPackages, 1);
  uint8_t* data = Package[0];
  EXPECT_EQ(uintptr_t(data) % 8, 0u);
  EXPECT_EQ(RemoveFrame[0], NILREF);
  auto object = [&](uint32_t off) { return reinterpret_cast<ObjHeader*>(data + off); };

  // Size words in native order; pointers relocated to address + 1 (an
  // offset from the arena base on this host); an integer and a magic
  // pointer only byte-swapped.
  ObjHeader* arr = object(0);
  EXPECT_EQ(arr->sizeWord, (24u << 8) | kArrayFlags);
  EXPECT_EQ(ObjectSlots(arr)[0], PointerToRef(data + 24));
  EXPECT_EQ(ObjectSlots(arr)[0], PointerToRef(data) + 24);
  EXPECT_EQ(ObjectSlots(arr)[1], PointerToRef(data));
  EXPECT_EQ(ObjectSlots(arr)[2], Ref(0x28));
  EXPECT_EQ(RefToInteger(ObjectSlots(arr)[2]), 10);
  EXPECT_EQ(arr->classWord, Ref(0x1237));

  // Symbols: the marker and the hash in native order, the name as stored.
  for (auto [off, hash, name] : {std::tuple{24u, realHash, "Real"}, std::tuple{72u, stringHash, "String"}}) {
    ObjHeader* sym = object(off);
    EXPECT_EQ(sym->classWord, kSymbolClassMarker) << name;
    EXPECT_EQ(SymbolHashWord(PointerToRef(sym)), hash) << name;
    EXPECT_STREQ(SymbolName(PointerToRef(sym)), name);
    EXPECT_TRUE(SymbolsMatch(PointerToRef(sym), Intern(name))) << name;
  }

  // The Real's payload keeps the file's order and reads as the double; the
  // String's characters are untouched.
  Ref real = PointerToRef(object(48));
  EXPECT_EQ(object(48)->classWord, PointerToRef(data + 24));
  ASSERT_TRUE(IsReal(real));
  EXPECT_EQ(GetReal(real), -2.5);
  Ref str = PointerToRef(object(96));
  EXPECT_EQ(object(96)->classWord, PointerToRef(data + 72));
  EXPECT_TRUE(IsString(str));
  EXPECT_EQ(std::vector<uint8_t>(ObjectPayload(object(96)), ObjectPayload(object(96)) + chars.size()), chars);

  for (uint32_t off : {0u, 24u, 48u, 72u, 96u}) EXPECT_TRUE(IsReadOnly(PointerToRef(object(off)))) << off;
}
