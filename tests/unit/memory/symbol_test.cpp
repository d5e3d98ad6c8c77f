// Symbol hashing, case rules and interning.
#include "machine_fixture.h"

TEST(SymbolHash, SumOfUpperCaseBytesTimesGoldenRatio) {
  struct { const char* name; uint32_t hash; } cases[] = {
      {"abc", 0x5EE82516u}, {"ABC", 0x5EE82516u}, {"aBc", 0x5EE82516u}, {"", 0u},
      {"\xE9", 0xE9u * 0x9E3779B9u}, {"\xC9", 0xC9u * 0x9E3779B9u},
  };
  for (auto& c : cases) EXPECT_EQ(SymbolHash(c.name), c.hash) << c.name;
}

TEST(CStrEqual, IgnoresOnlyAsciiCase) {
  EXPECT_TRUE(CStrEqual("printDepth", "PRINTDEPTH"));
  EXPECT_FALSE(CStrEqual("\xE9", "\xC9"));
  EXPECT_FALSE(CStrEqual("Str", "String"));
  EXPECT_FALSE(CStrEqual("String", "Str"));
  EXPECT_TRUE(CStrEqual("", ""));
}

TEST_F(MachineTest, InternFindsTheFirstSpellingAndAllocatesOnce) {
  Ref a = Intern("Hello");
  uint8_t* before = NextFree;
  Ref b = Intern("HELLO");
  EXPECT_EQ(a, b);
  EXPECT_EQ(NextFree, before);
  EXPECT_STREQ(SymbolName(b), "Hello");
  EXPECT_TRUE(IsSymbol(a));
  EXPECT_EQ(GetObjectSize(RefToObject(a)), 4u + 5u + 1u);
  EXPECT_TRUE(SymbolMatchesString(a, "hello"));
  EXPECT_FALSE(SymbolMatchesString(IntegerToRef(5), "hello"));
  EXPECT_FALSE(SymbolMatchesString(NILREF, "nil"));
}
