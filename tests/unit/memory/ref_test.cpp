// Ref encoding, object layout and the predicates over Refs and objects.
#include <cmath>
#include "machine_fixture.h"

TEST(RefEncoding, IntegersKeepThirtyBitsAndTheirSign) {
  // An integer sits in the upper 30 bits above two zero tag bits, and decoding is a signed shift
  // right by 2. So 0x7FFFFFFC gives the largest value, 2^29 - 1, and 0x80000000 the smallest,
  // -2^29.
  struct { Ref ref; int32_t value; } decode[] = {
      {0xFFFFFFFCu, -1}, {0x7FFFFFFCu, 536870911}, {0x80000000u, -536870912}, {0u, 0}, {4u, 1},
  };
  for (auto& c : decode) EXPECT_EQ(RefToInteger(c.ref), c.value) << std::hex << c.ref;
  // Encoding drops the top two bits without an error, so values out of range wrap: 2^29 shifted
  // left by 2 is 0x80000000 and reads back as -2^29, while 2^30 loses its only set bit and becomes
  // 0.
  struct { int32_t in, out; } roundTrip[] = {
      {536870912, -536870912}, {536870911, 536870911}, {-536870912, -536870912},
      {-536870913, 536870911}, {-1, -1}, {1 << 30, 0},
  };
  for (auto& c : roundTrip) {
    Ref r = IntegerToRef(c.in);
    EXPECT_TRUE(IsInteger(r));
    EXPECT_EQ(RefToInteger(r), c.out) << c.in;
  }
}

// A character is its 16-bit code shifted left by 4 with 6 in the low four bits, so 0x41 becomes
// 0x416. Higher bits of the code are cut off, which is why 0x10041 gives the same Ref.
TEST(RefEncoding, CharactersAndBooleans) {
  EXPECT_EQ(CharacterToRef(0x41), 0x416u);
  EXPECT_EQ(CharacterToRef(0x10041), 0x416u);
  EXPECT_EQ(CharacterToRef(0xFFFF), 0xFFFF6u);
  EXPECT_EQ(RefToCharacter(CharacterToRef(0xFFFF)), 0xFFFFu);
  EXPECT_TRUE(IsCharacter(0x416));
  EXPECT_TRUE(IsCharacter(CharacterToRef(0)));
  // IntegerToRef(6) is 0x18, so an integer of value 6 is not mistaken for the character tag.
  for (Ref r : {NILREF, TRUEREF, kSymbolClassMarker, IntegerToRef(6), Ref(0x3)})
    EXPECT_FALSE(IsCharacter(r)) << std::hex << r;
  EXPECT_EQ(BooleanToRef(true), TRUEREF);
  EXPECT_EQ(BooleanToRef(false), NILREF);
}

// The heap space is rounded to 8, but the size word keeps the exact length. A payload of 13 makes
// 25 and occupies 32 bytes, while GetObjectSize still answers 13.
TEST_F(MachineTest, ObjectsOccupyHeaderPlusPayloadRoundedToEight) {
  struct { uint32_t payload, occupied; } cases[] = {
      {0, 16}, {4, 16}, {5, 24}, {12, 24}, {13, 32}, {20, 32},
  };
  for (auto& c : cases) {
    uint8_t* before = NextFree;
    ObjHeader* o = AllocateObject(int32_t(c.payload), kBinaryFlags);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(o), before);
    EXPECT_EQ(uint32_t(NextFree - before), c.occupied) << c.payload;
    EXPECT_EQ(o->sizeWord, ((c.payload + 12) << 8) | 0x40);
    EXPECT_EQ(GetObjectSize(o), c.payload);
    // AllocateObject takes no class, so the caller has to set one. Class words are read as Refs
    // when the heap is walked for rewriting, so the word must hold a valid one.
    o->classWord = NILREF;
  }
}

// A payload of 7 bytes holds one whole 4-byte slot; the 3 bytes left over do not count as a slot,
// though GetObjectSize includes them.
TEST_F(MachineTest, SlotCountRoundsDownAndPrimClassIgnoresCollectorBits) {
  ObjHeader* o = RefToObject(NewBinary(7, 0));
  EXPECT_EQ(GetNumSlots(o), 1u);
  EXPECT_EQ(GetObjectSize(o), 7u);
  // The mark and scanned bits share the size word with the flags. They can be set while objects
  // are being classified during a collection, so the primitive class has to be masked out of them.
  o->sizeWord |= kMarkBit | kScannedBit;
  EXPECT_EQ(GetObjPrimClass(o), kBinaryFlags);
  EXPECT_TRUE(IsBinary(PointerToRef(o)));
  // Left set, the bits would make the object look already visited to a later collection.
  o->sizeWord &= ~(kMarkBit | kScannedBit);
}

TEST_F(MachineTest, KindPredicatesLookAtTagAndPrimitiveClass) {
  Ref bin = NewBinary(4, 0);
  Ref arr = NewArray({NILREF});
  Ref frm = NewSlotted(kFrameFlags, {}, NewArray({NILREF}, IntegerToRef(2)));
  // Flags 0x42 make a valid object whose primitive class is none of the three kinds, so no
  // predicate may take it as its default case.
  Ref odd = NewSlotted(0x42, {NILREF});
  struct { Ref r; bool binary, array, frame; } cases[] = {
      {bin, true, false, false}, {arr, false, true, false}, {frm, false, false, true},
      {odd, false, false, false}, {NILREF, false, false, false}, {IntegerToRef(5), false, false, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(IsBinary(c.r), c.binary) << std::hex << c.r;
    EXPECT_EQ(IsArray(c.r), c.array) << std::hex << c.r;
    EXPECT_EQ(IsFrame(c.r), c.frame) << std::hex << c.r;
  }
}

// IsSymbol goes by the class word alone and does not check the primitive class or the payload, so
// even an array passes. The marker is itself an immediate value, not an object, and so is no
// symbol.
TEST_F(MachineTest, AnyObjectWithTheMarkerClassIsASymbol) {
  Ref arr = NewArray({IntegerToRef(1)}, kSymbolClassMarker);
  EXPECT_TRUE(IsSymbol(arr));
  EXPECT_TRUE(IsSymbol(Intern("x")));
  EXPECT_FALSE(IsSymbol(kSymbolClassMarker));
  EXPECT_FALSE(IsSymbol(NewBinary(9, 0)));
  EXPECT_FALSE(IsSymbol(IntegerToRef(1)));
}

TEST_F(MachineTest, ReadOnlyMeansMagicOrOutsideTheHeap) {
  pkgformat::Package pkg;
  pkgformat::ObjectId part = pkg.AddFrame({{"a", pkgformat::Value::Int(1)}});
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<Ref> objs = LoadTestPackage(pkg);
  ASSERT_FALSE(objs.empty());
  // Package objects lie outside the heap, which by itself makes every pointer to them read-only.
  for (Ref r : objs) EXPECT_TRUE(IsReadOnly(r)) << std::hex << r;

  Ref heapObj = NewBinary(4, 0);
  for (Ref r : {Ref(0), NILREF, CharacterToRef('a'), TRUEREF, heapObj, GlobalsRef})
    EXPECT_FALSE(IsReadOnly(r)) << std::hex << r;
  // These three end in the bits 11, the magic tag, and count as read-only whatever the remaining
  // bits are: 0x1237 ends in 0111, for example.
  for (Ref r : {Ref(0x3), Ref(0xFFFFFFFF), Ref(0x1237)}) EXPECT_TRUE(IsReadOnly(r)) << std::hex << r;

  // The heap is [Heap, HeapEnd): the first byte counts, the end does not.
  EXPECT_TRUE(IsHeapPtr(PointerToRef(Heap)));
  EXPECT_TRUE(IsHeapPtr(PointerToRef(HeapEnd - 8)));
  EXPECT_FALSE(IsHeapPtr(PointerToRef(HeapEnd)));
  EXPECT_FALSE(IsHeapPtr(PointerToRef(Heap - 8)));
  // HeapEnd is the first address outside the heap, so a pointer to it falls under the same rule as
  // a package pointer.
  EXPECT_TRUE(IsReadOnly(PointerToRef(HeapEnd)));
}

// push-constant makes a Ref of any 16-bit word, sign-extended: the pointer
// Refs among them name offsets 0 to 0x7FFC and the top 0x8000 of the 32-bit
// range. Each must read as an empty object of no primitive class whose
// class word is no symbol marker, outside the heap, on every build (on a
// 32-bit build the top offsets wrap to the guard below ArenaBase).
TEST_F(MachineTest, EveryForgedPointerReadsAsAnEmptyObjectOfNoClass) {
  int checked = 0;
  for (uint32_t word = 0; word <= 0xFFFF; word++) {
    // The casts go through int16_t to repeat the sign extension: 0x8001 becomes 0xFFFF8001, while
    // 0x7FFD stays 0x00007FFD.
    Ref r = Ref(int32_t(int16_t(uint16_t(word))));
    if (!IsPointer(r)) continue;
    ObjHeader* o = RefToObject(r);
    ASSERT_EQ(GetObjectSize(o), 0u) << std::hex << r;
    ASSERT_EQ(GetObjPrimClass(o), 0u) << std::hex << r;
    // Forged pointers lie 4 bytes apart, so the same memory word is the size word of one and the
    // class word of another. The value 12 << 8 serves as both: as a size word it means a bare
    // header with no flags, and as a Ref it is the integer 768.
    ASSERT_EQ(o->classWord, Ref(12u << 8)) << std::hex << r;
    ASSERT_FALSE(IsSymbol(r) || IsBinary(r) || IsArray(r) || IsFrame(r) || IsHeapPtr(r)) << std::hex << r;
    ASSERT_TRUE(IsReadOnly(r)) << std::hex << r;
    checked++;
  }
  // One 16-bit word in four carries the pointer tag, which makes 0x10000 / 4. The count guards
  // against a loop that skips everything and passes.
  EXPECT_EQ(checked, 0x4000);
}

TEST_F(MachineTest, RealIsAnEightByteBinaryOfClassRealInAnyCase) {
  struct { const char* cls; uint32_t size; bool binary; bool real; } cases[] = {
      {"Real", 8, true, true},    {"real", 8, true, true},  {"REAL", 8, true, true},
      {"Real", 4, true, false},   {"Real", 9, true, false}, {"String", 8, true, false},
      {"Rea", 8, true, false},    {"Real", 8, false, false},
  };
  for (auto& c : cases) {
    Ref cls = Intern(c.cls);
    // Two slots also make 8 bytes, so the array row differs from a Real in nothing but its
    // primitive class.
    Ref r = c.binary ? NewBinary(c.size, 0, cls) : NewArray({NILREF, NILREF}, cls);
    EXPECT_EQ(IsReal(r), c.real) << c.cls << " " << c.size << (c.binary ? " binary" : " array");
    EXPECT_EQ(IsNumber(r), c.real) << c.cls;
  }
  EXPECT_TRUE(IsNumber(IntegerToRef(-3)));
  EXPECT_FALSE(IsNumber(NILREF));
  EXPECT_FALSE(IsReal(NewBinary(8, 0, NILREF)));
}

// The length does not matter, so an empty binary is a string too. The class may be nil, an integer
// or an object that is no symbol, and IsString has to rule these out before it compares a name.
TEST_F(MachineTest, StringIsABinaryWhoseClassSymbolIsString) {
  EXPECT_TRUE(IsString(NewBinary(0, 0, Intern("String"))));
  EXPECT_TRUE(IsString(NewBinary(3, 0, Intern("STRING"))));
  EXPECT_FALSE(IsString(NewBinary(4, 0, Intern("Str"))));
  EXPECT_FALSE(IsString(NewBinary(4, 0, NILREF)));
  EXPECT_FALSE(IsString(NewBinary(4, 0, IntegerToRef(7))));
  EXPECT_FALSE(IsString(NewArray({NILREF}, Intern("String"))));
  // A class object that is not a symbol.
  EXPECT_FALSE(IsString(NewBinary(4, 0, NewArray({NILREF}))));
  EXPECT_FALSE(IsString(IntegerToRef(1)));
}

// The bytes are in the same order on every host. For example, -2.5 is -1.25 * 2^1: sign and
// exponent give 0xC00 and the fraction .25 gives 0x4, hence C0 04.
TEST_F(MachineTest, MakeRealStoresTheDoubleBigEndian) {
  struct { double x; uint8_t bytes[8]; } cases[] = {
      {-0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {-2.5, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
      {0.1, {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
      {INFINITY, {0x7F, 0xF0, 0, 0, 0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    Ref r = MakeReal(c.x);
    ASSERT_TRUE(IsReal(r)) << c.x;
    EXPECT_TRUE(SymbolMatchesString(RefToObject(r)->classWord, "Real"));
    EXPECT_EQ(RefToObject(r)->sizeWord & 0xFF, kBinaryFlags);
    EXPECT_EQ(0, memcmp(ObjectPayload(RefToObject(r)), c.bytes, 8)) << c.x;
    double back = GetReal(r);
    EXPECT_EQ(back, c.x);
    // -0.0 compares equal to 0.0, so the comparison above cannot notice a lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(c.x)) << c.x;
  }
}

// The collection moves the symbol from offset 16 to 0 after its Ref was obtained. MakeReal
// therefore has to keep the symbol reachable across the allocation and store its new address, or
// the class word would point into the wrong place.
TEST(MakeReal, ClassSymbolFollowsACollectionDuringTheAllocation) {
  StartMachine(64, false);
  NewBinary(4, 0xDD);  // dead: freed by the collection the Real's allocation runs
  // The symbol Real (24 bytes) is made first; the Real itself (24 bytes)
  // would then end exactly at the heap's end, so the allocation collects.
  Ref r = MakeReal(2.0);
  ASSERT_TRUE(IsHeapPtr(r));
  EXPECT_EQ(RefToPointer(r), Heap + 24);
  Ref cls = RefToObject(r)->classWord;
  EXPECT_EQ(RefToPointer(cls), Heap);
  EXPECT_STREQ(SymbolName(cls), "Real");
  EXPECT_TRUE(IsReal(r));
  EXPECT_EQ(GetReal(r), 2.0);
}
