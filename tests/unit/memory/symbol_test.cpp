// Symbol hashing, case rules and interning.
#include "machine_fixture.h"

// For "abc" the upper-case bytes add up to 0x41 + 0x42 + 0x43 = 0xC6, and the product is kept
// modulo 2^32. Bytes above 0x7F count as unsigned and are not folded. A sum ignores order, so
// "abc" and "cab" share a hash, and equal hashes do not prove equal names.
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

// The second call finds the existing symbol without regard to case, so the first spelling wins and
// NextFree does not move. The payload is 4 bytes of hash, 5 letters and the terminating zero.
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

// 0xE9 and 0xC9 differ only in the bit that separates ASCII cases, but they are not ASCII letters
// and stay distinct. The letters around them still fold, so each mixed spelling finds its own
// symbol.
TEST_F(MachineTest, OnlyAsciiLettersFoldCase) {
  Ref lower = Intern("caf\xE9");
  Ref upper = Intern("CAF\xC9");
  EXPECT_NE(lower, upper);
  EXPECT_FALSE(SymbolsMatch(lower, upper));
  EXPECT_EQ(Intern("CAF\xE9"), lower);
  EXPECT_EQ(Intern("caf\xC9"), upper);
}

// The comparison has to include the end of both names; stopping at the shorter one would make
// these two equal.
TEST_F(MachineTest, PrefixOfANameIsADifferentSymbol) {
  Ref str = Intern("Str");
  Ref string = Intern("String");
  EXPECT_NE(str, string);
  EXPECT_FALSE(SymbolsMatch(str, string));
  EXPECT_FALSE(SymbolMatchesString(str, "String"));
  EXPECT_FALSE(SymbolMatchesString(string, "Str"));
}

// Even without letters the payload has the hash and the terminating zero, 5 bytes, which occupy 24
// with the header. The second Intern has to find this symbol again and not take the empty name as
// a failed search.
TEST_F(MachineTest, EmptyNameIsASymbolWithHashZero) {
  uint8_t* before = NextFree;
  Ref empty = Intern("");
  EXPECT_TRUE(IsSymbol(empty));
  EXPECT_EQ(SymbolHashWord(empty), 0u);
  EXPECT_STREQ(SymbolName(empty), "");
  EXPECT_EQ(GetObjectSize(RefToObject(empty)), 5u);
  EXPECT_EQ(NextFree, before + 24);
  EXPECT_EQ(Intern(""), empty);
  EXPECT_TRUE(SymbolMatchesString(empty, ""));
  EXPECT_FALSE(SymbolMatchesString(empty, "a"));
}

TEST_F(MachineTest, InternStoresTheHashInNativeOrder) {
  Ref abc = Intern("aBc");
  EXPECT_EQ(SymbolHashWord(abc), 0x5EE82516u);
  EXPECT_EQ(RefToObject(abc)->classWord, kSymbolClassMarker);
  EXPECT_EQ(RefToObject(abc)->sizeWord & 0xFF, kBinaryFlags);
}

// The two symbols are different objects, so they match by name and not by Ref. Slot lookup depends
// on this: a key interned in the heap has to find the tag stored in a package's map, here even in
// a different case.
TEST_F(MachineTest, SymbolsMatchAcrossThePackageAndTheHeap) {
  pkgformat::Package pkg;
  pkgformat::ObjectId part = pkg.AddFrame({{"Greeting", pkgformat::Value::Int(7)}});
  pkgformat::ObjectId sym = pkg.AddSymbol("Greeting");
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<Ref> objs = LoadTestPackage(pkg);
  ASSERT_FALSE(objs.empty());
  Ref fromPackage = objs[sym];
  ASSERT_TRUE(IsSymbol(fromPackage));
  Ref inHeap = Intern("GREETING");
  // Intern never returns the package's symbol.
  EXPECT_TRUE(IsHeapPtr(inHeap));
  EXPECT_NE(inHeap, fromPackage);
  EXPECT_TRUE(SymbolsMatch(inHeap, fromPackage));
  EXPECT_TRUE(SymbolsMatch(fromPackage, inHeap));
  EXPECT_EQ(GetSlot(objs[part], inHeap), IntegerToRef(7));
  EXPECT_TRUE(GetSlotSuccess);
  EXPECT_STREQ(SymbolName(inHeap), "GREETING");
}

// The binary has the symbol String as its class but is no symbol itself, so its class name must
// not be taken for its own. Immediates have to be turned away before anything is read through
// them.
TEST(SymbolMatchesString, IsFalseForEverythingButSymbols) {
  StartMachine();
  Ref str = NewBinary(4, 0, Intern("String"));
  Ref frame = GlobalsRef;
  for (Ref r : {IntegerToRef(3), NILREF, str, frame, CharacterToRef('S')})
    EXPECT_FALSE(SymbolMatchesString(r, "String")) << std::hex << r;
}
