// Allocation, resizing and the Ref rewrite after a resize, cloning and the
// heap walk.
#include "machine_fixture.h"

namespace {

uint8_t* Addr(Ref r) { return RefToPointer(r); }

// GetNextObject returns null after the last object, which ends the loop. The vector holds raw
// header addresses, so it is valid only until the next collection or resize moves an object.
std::vector<ObjHeader*> WalkHeap() {
  std::vector<ObjHeader*> objs;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) objs.push_back(o);
  return objs;
}

}  // namespace

TEST(HeapWalk, EmptyHeapYieldsNoObject) {
  StartMachine(256, false);
  EXPECT_EQ(GetFirstObject(), nullptr);
  EXPECT_EQ(AvailableHeap(), 256u);
  EXPECT_TRUE(WalkHeap().empty());
}

// Each object takes its payload plus a 12-byte header, rounded up to 8: 5 bytes make 17 and occupy
// 24, two slots make 20 and occupy 24, and an empty payload makes 12 and occupies 16. Those three
// sums give the expected NextFree.
TEST(HeapWalk, VisitsEveryObjectInAddressOrder) {
  StartMachine(256, false);
  Ref a = NewBinary(5, 1), b = NewArray({NILREF, NILREF}), c = NewBinary(0, 3);
  std::vector<ObjHeader*> expect = {RefToObject(a), RefToObject(b), RefToObject(c)};
  EXPECT_EQ(WalkHeap(), expect);
  EXPECT_EQ(GetNextObject(RefToObject(c)), nullptr);
  EXPECT_EQ(NextFree, Heap + 24 + 24 + 16);
}

// 64-byte heap holding one kept 16-byte object: 48 bytes free.
class FullHeapTest : public ::testing::Test {
 protected:
  // An empty payload still takes 16 bytes, the 12-byte header rounded up, which leaves 64 - 16 =
  // 48. The push makes the object a root, so a collection cannot free it and the tests can count
  // on exactly 48 bytes before and after.
  void SetUp() override {
    StartMachine(64, false);
    kept = NewBinary(0, 0);
    PushRef(kept);
    ASSERT_EQ(AvailableHeap(), 48u);
  }
  Ref kept = NILREF;
};

// Payloads of 29 and 36 bytes both round to 48 (41 and 48 with the header), so the new object
// would end exactly at HeapEnd. AllocateObject treats that as not fitting: it collects, regains
// nothing because the only object is rooted, and gives up.
TEST_F(FullHeapTest, AllocationEndingAtHeapEndCollectsThenFails) {
  CfgFlags = 1;
  for (int32_t size : {29, 36}) {
    EXPECT_FATAL_REPORT(AllocateObject(size, kBinaryFlags),
                        "*** GCEntryPoint: before 48\n*** GCEntryPoint: after 48\n"
                        "AllocateObject: GC done, still not enough memory")
        << size;
  }
}

// The other side of the same boundary: 28 + 12 = 40 bytes end at offset 56 of 64. With CfgFlags at
// 1 a collection would write its trace to stderr, so the empty capture shows that none ran.
TEST_F(FullHeapTest, AllocationEndingBeforeHeapEndFitsWithoutCollecting) {
  CfgFlags = 1;
  testing::internal::CaptureStderr();
  NewBinary(28, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(AvailableHeap(), 8u);
}

// ResizeObject draws the limit differently from AllocateObject: an object may grow until it ends
// exactly at HeapEnd. Here 52 + 12 = 64 bytes fill the whole heap without a collection.
TEST_F(FullHeapTest, GrowthEndingAtHeapEndFitsAndFillsTheHeap) {
  CfgFlags = 1;
  testing::internal::CaptureStderr();
  ResizeObject(RefToObject(kept), 52);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(AvailableHeap(), 0u);
  EXPECT_EQ(NextFree, HeapEnd);
  EXPECT_EQ(GetObjectSize(RefToObject(kept)), 52u);
  // One byte more needs 65 bytes, rounded to 72, which exceeds the heap. The collection finds 0
  // bytes free before and after, so the resize is refused.
  EXPECT_FATAL_REPORT(ResizeObject(RefToObject(kept), 53),
                      "*** GCEntryPoint: before 0\n*** GCEntryPoint: after 0\n"
                      "ResizeObject: GC done, still not enough memory");
}

// With the header added, -16 becomes -4, a size that would pass a plain signed comparison with the
// heap's end and move NextFree backwards. It has to end in the same refusal as a request that is
// too large.
TEST_F(FullHeapTest, NegativeSizeIsRefusedNotWrapped) {
  EXPECT_FATAL_REPORT(AllocateObject(-16, kBinaryFlags), "AllocateObject: GC done, still not enough memory");
}

// Payloads of 1 and 4 bytes both occupy 16 bytes (13 and 16 with the header), so the object behind
// stays where it is and no Ref needs rewriting.
TEST(ResizeObject, WithinTheSameRoundedSizeMovesNothing) {
  StartMachine(256, false);
  Ref a = NewBinary(1, 0xAA);
  Ref b = NewArray({a});
  PushRef(b);
  uint8_t* next = NextFree;
  ResizeObject(RefToObject(a), 4);
  // The size word is the one thing that changes: it holds the exact size with header, 4 + 12 = 16,
  // above the flag byte 0x40.
  EXPECT_EQ(RefToObject(a)->sizeWord, (16u << 8) | 0x40);
  EXPECT_EQ(NextFree, next);
  EXPECT_EQ(RefStack[0], b);
  EXPECT_EQ(WalkHeap()[1], RefToObject(b));
  EXPECT_EQ(ObjectSlots(RefToObject(b))[0], a);
}

// Nothing lies behind b, so a resize has no object to shift and no Ref to adjust, whether it grows
// or shrinks.
TEST(ResizeObject, OfTheLastObjectOnlyMovesNextFree) {
  StartMachine(256, false);
  Ref a = NewBinary(4, 0);
  Ref b = NewArray({a, NILREF});
  // A Ref to the resized object itself, held in its own slot, has to stay as it is because the
  // object keeps its address.
  ObjectSlots(RefToObject(b))[1] = b;
  PushRef(b);
  uint8_t* next = NextFree;
  ResizeObject(RefToObject(b), 40);  // 24 bytes to 56
  EXPECT_EQ(NextFree, next + 32);
  EXPECT_EQ(RefStack[0], b);
  EXPECT_EQ(ObjectSlots(RefToObject(b))[0], a);
  EXPECT_EQ(ObjectSlots(RefToObject(b))[1], b);
  EXPECT_EQ(GetNumSlots(RefToObject(b)), 10u);
  // An empty payload occupies 16 bytes, so NextFree drops by 56 - 16 = 40 from next + 32, ending 8
  // below where it was before the growth.
  ResizeObject(RefToObject(b), 0);
  EXPECT_EQ(NextFree, next - 8);
  EXPECT_EQ(RefStack[0], b);
}

// Objects E, G, L1, L2, L3, M, S laid out in that order; G is resized.
// Refs to the later objects sit in slots, class words and every root;
// each must follow its object, and nothing else may change.
TEST(ResizeObject, RewritesEveryRefToTheObjectsAfterIt) {
  // The displacement is the new occupied size minus G's present 24 bytes. For 16 that is 28
  // rounded to 32, so +8; for 80 it is 92 rounded to 96, so +72; 0 and 4 both occupy 16, so -8; 9
  // makes 21, rounded to 24, so nothing moves.
  struct { int32_t newSize; int32_t displacement; } cases[] = {
      {16, 8}, {80, 72}, {0, -8}, {4, -8}, {9, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.newSize);
    StartMachine(4096, false);
    pkgformat::Package pkg;
    pkgformat::ObjectId part = pkg.AddFrame({{"a", pkgformat::Value::Int(1)}});
    pkg.AddRoot(pkgformat::Value::Ptr(part));
    std::vector<Ref> pkgObjs = LoadTestPackage(pkg);
    ASSERT_FALSE(pkgObjs.empty());
    Ref pkgRef = pkgObjs[part];
    // The package lies above the heap, so a Ref to it is also greater than G. A rewrite that
    // tested only for addresses behind G, without the upper bound of the heap, would corrupt it.
    ASSERT_GT(pkgRef, PointerToRef(HeapEnd));

    // IntegerToRef(-1) is 0xFFFFFFFC, numerically above every heap address. It survives only if
    // the rewrite checks the pointer tag before it compares addresses.
    Ref E = NewArray({NILREF, NILREF, IntegerToRef(-1)});
    Ref G = NewArray({NILREF, E}, E);  // 8 bytes of payload, 24 in the heap
    Ref L1 = NewArray({NILREF, NILREF, E, pkgRef});
    Ref L2 = NewBinary(4, 0);
    Ref L3 = NewSlotted(kFrameFlags, {});
    Ref M = NewArray({NILREF}, IntegerToRef(2));
    Ref S = Intern("later");
    // E lies before G and does not move itself, yet its class word and slots point behind G. The
    // rewrite therefore has to cover the whole heap and not just the part that shifts.
    RefToObject(E)->classWord = L1;
    ObjectSlots(RefToObject(E))[0] = L1;
    ObjectSlots(RefToObject(E))[1] = G;
    ObjectSlots(RefToObject(G))[0] = L1;
    ObjectSlots(RefToObject(L1))[0] = L1;
    ObjectSlots(RefToObject(L1))[1] = L2;
    RefToObject(L1)->classWord = L2;
    RefToObject(L2)->classWord = L1;
    memcpy(ObjectPayload(RefToObject(L2)), &L1, 4);  // bytes, not a Ref
    RefToObject(L3)->classWord = M;

    PushRef(L1);
    PushRef(E);
    PushRef(L2);
    FuncSP = 0;
    // The entry's fields are function, pc, locals, receiver, implementor and name, as the checks
    // below read them back. The pc of 7 is a plain number and must not be adjusted.
    FuncStack[0] = FuncEntry{L1, 7, L3, L2, L1, S};
    IgfnPar[0] = L1;
    IgfnPar[1] = G;
    IgfnPar[2] = E;
    RemoveFrame[0] = L3;
    GlobalsRef = L1;
    FunctionsRef = L3;
    uint8_t* gAddr = Addr(G);
    uint8_t* next = NextFree;
    // CurLocals is a native pointer derived from the locals Ref of the current function entry. It
    // must be valid before the resize so that the check at the end shows it was refreshed, not
    // merely left at the old address.
    UpdateGlobalPointers();
    ASSERT_EQ(CurLocals, RefToObject(L3));

    ResizeObject(RefToObject(G), c.newSize);

    int32_t d = c.displacement;
    // The displacements are multiples of 8, so adding one to a Ref shifts the address and leaves
    // the tag in the low bits intact.
    auto moved = [d](Ref r) { return Ref(r + d); };
    EXPECT_EQ(Addr(G), gAddr);
    EXPECT_EQ(GetObjectSize(RefToObject(G)), uint32_t(c.newSize));
    EXPECT_EQ(NextFree, next + d);
    // In the heap.
    Ref* e = ObjectSlots(RefToObject(E));
    EXPECT_EQ(e[0], moved(L1));
    EXPECT_EQ(e[1], G);
    EXPECT_EQ(e[2], IntegerToRef(-1));
    EXPECT_EQ(RefToObject(E)->classWord, moved(L1));
    EXPECT_EQ(RefToObject(G)->classWord, E);
    // Shrinking to 0 or 4 bytes cuts off slot 1 or both slots, so they can be compared only while
    // at least 8 bytes of payload remain.
    if (c.newSize >= 8) {
      EXPECT_EQ(ObjectSlots(RefToObject(G))[0], moved(L1));
      EXPECT_EQ(ObjectSlots(RefToObject(G))[1], E);
    }
    Ref* l1 = ObjectSlots(RefToObject(moved(L1)));
    EXPECT_EQ(l1[0], moved(L1));
    EXPECT_EQ(l1[1], moved(L2));
    EXPECT_EQ(l1[2], E);
    EXPECT_EQ(l1[3], pkgRef);
    EXPECT_EQ(RefToObject(moved(L1))->classWord, moved(L2));
    EXPECT_EQ(RefToObject(moved(L2))->classWord, moved(L1));
    // L2 is a binary, so its payload is opaque data. The bytes must still spell the old value of
    // L1 even though L1 has moved.
    Ref payloadWord;
    memcpy(&payloadWord, ObjectPayload(RefToObject(moved(L2))), 4);
    EXPECT_EQ(payloadWord, L1);
    EXPECT_EQ(RefToObject(moved(L3))->classWord, moved(M));
    EXPECT_STREQ(SymbolName(moved(S)), "later");
    // In the roots.
    EXPECT_EQ(RefStack[0], moved(L1));
    EXPECT_EQ(RefStack[1], E);
    EXPECT_EQ(RefStack[2], moved(L2));
    FuncEntry& f = FuncStack[0];
    EXPECT_EQ(f.function, moved(L1));
    EXPECT_EQ(f.pc, 7u);
    EXPECT_EQ(f.locals, moved(L3));
    EXPECT_EQ(f.receiver, moved(L2));
    EXPECT_EQ(f.implementor, moved(L1));
    EXPECT_EQ(f.name, moved(S));
    EXPECT_EQ(IgfnPar[0], moved(L1));
    EXPECT_EQ(IgfnPar[1], G);
    EXPECT_EQ(IgfnPar[2], E);
    EXPECT_EQ(RemoveFrame[0], moved(L3));
    EXPECT_EQ(GlobalsRef, moved(L1));
    EXPECT_EQ(FunctionsRef, moved(L3));
    EXPECT_EQ(CurLocals, RefToObject(moved(L3)));
    // The package is untouched.
    EXPECT_EQ(GetSlot(pkgRef, Intern("a")), IntegerToRef(1));
    // Empties the function stack, so that the entry built above does not stay live beyond this
    // machine.
    FuncSP = -1;
  }
}

// The object needs to go from 24 to 40 bytes, 16 more, with only 8 left at the heap's end. The
// collection drops the dead binary in front and the filler, and the object slides to the start of
// the heap before it grows.
TEST(ResizeObject, GrowthThatNeedsACollectionKeepsTheObject) {
  StartMachine(128, false);
  NewBinary(4, 0);  // dead, 16 bytes
  Ref obj = NewArray({IntegerToRef(1), IntegerToRef(2)});
  PushRef(obj);
  FillHeapLeaving(8);
  ResizeObject(RefToObject(RefStack[0]), 24);  // 16 bytes more than are free
  // The local obj still holds the address from before the collection. The stack entry is a root
  // and was updated, so the new Ref must be taken from there.
  obj = PopRef();
  EXPECT_EQ(Addr(obj), Heap);
  EXPECT_EQ(GetNumSlots(RefToObject(obj)), 6u);
  EXPECT_EQ(ObjectSlots(RefToObject(obj))[0], IntegerToRef(1));
  EXPECT_EQ(ObjectSlots(RefToObject(obj))[1], IntegerToRef(2));
  EXPECT_EQ(NextFree, Heap + 40);
}

// From the bottom, the stack holds the two values, then the map's three slots (nil, a, b) and the
// map's class. InsMakeArray builds the map from the upper four entries, and InsMakeFrame joins it
// with the values.
TEST_F(MachineTest, CloneOfAFrameSharesMapAndValuesButNotSlots) {
  Ref value = NewBinary(4, 0x11);
  Ref a = Intern("a");
  Ref b = Intern("b");
  PushRef(value);
  PushRef(IntegerToRef(1));
  PushRef(NILREF);
  PushRef(a);
  PushRef(b);
  PushRef(IntegerToRef(2));
  InsMakeArray(3);
  InsMakeFrame(2);  // {a: value, b: 1}
  Ref src = PopRef();
  Ref copy = Clone(src);
  EXPECT_NE(copy, src);
  EXPECT_TRUE(IsHeapPtr(copy));
  EXPECT_EQ(RefToObject(copy)->sizeWord, RefToObject(src)->sizeWord);
  EXPECT_EQ(RefToObject(copy)->classWord, RefToObject(src)->classWord);
  EXPECT_EQ(GetSlot(copy, a), value);
  // Writing an existing slot touches only the copy's own payload, so the shared map stays valid
  // for both frames and the source keeps 1.
  SetSlot(copy, b, IntegerToRef(99));
  EXPECT_EQ(GetSlot(copy, b), IntegerToRef(99));
  EXPECT_EQ(GetSlot(src, b), IntegerToRef(1));
}

// Clone copies the object without going through Intern, so two symbols of one name can exist in
// the heap. Comparing symbols by Ref would then fail; SymbolsMatch is the comparison that holds.
TEST_F(MachineTest, CloneOfASymbolIsASecondSymbolOfTheSameName) {
  Ref sym = Intern("Twin");
  Ref copy = Clone(sym);
  EXPECT_NE(copy, sym);
  EXPECT_TRUE(IsHeapPtr(copy));
  EXPECT_TRUE(IsSymbol(copy));
  EXPECT_STREQ(SymbolName(copy), "Twin");
  EXPECT_NE(SymbolName(copy), SymbolName(sym));
  EXPECT_EQ(SymbolHashWord(copy), SymbolHashWord(sym));
  EXPECT_TRUE(SymbolsMatch(copy, sym));
  EXPECT_TRUE(SymbolsMatch(sym, copy));
  // Interning finds the first one, which lies lower in the heap.
  EXPECT_EQ(Intern("TWIN"), sym);
}

TEST_F(MachineTest, CloneOfAPackageObjectIsAPlainWritableHeapObject) {
  pkgformat::Package pkg;
  pkgformat::ObjectId part = pkg.AddFrame({{"a", pkgformat::Value::Int(1)}});
  // Collector bits stored in the file must not reach a heap object.
  pkg.objects[part].flags = kFrameFlags | kMarkBit | kScannedBit;
  pkgformat::ObjectId sym = pkg.AddSymbol("fromPackage");
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<Ref> objs = LoadTestPackage(pkg);
  ASSERT_FALSE(objs.empty());
  Ref src = objs[part];
  ASSERT_TRUE(IsReadOnly(src));

  // Interned before the clone, so that growing the clone moves neither.
  Ref a = Intern("a");
  Ref z = Intern("z");
  Ref copy = Clone(src);
  EXPECT_FALSE(IsReadOnly(copy));
  EXPECT_EQ(RefToObject(copy)->sizeWord & 0xFF, kFrameFlags);
  // The clone is shallow: its class word still points to the map inside the package until a slot
  // is added.
  EXPECT_EQ(RefToObject(copy)->classWord, RefToObject(src)->classWord);
  SetSlot(copy, a, IntegerToRef(5));
  SetSlot(copy, z, IntegerToRef(6));  // copies the package map into the heap
  EXPECT_EQ(GetSlot(copy, a), IntegerToRef(5));
  EXPECT_EQ(GetSlot(copy, z), IntegerToRef(6));
  EXPECT_TRUE(IsHeapPtr(RefToObject(copy)->classWord));
  EXPECT_EQ(GetSlot(src, a), IntegerToRef(1));
  // The call is made for its effect on GetSlotSuccess, which tells a missing slot apart from one
  // that holds nil. It shows that the package's map did not gain z.
  GetSlot(src, z);
  EXPECT_FALSE(GetSlotSuccess);

  Ref symCopy = Clone(objs[sym]);
  EXPECT_TRUE(IsSymbol(symCopy));
  EXPECT_TRUE(IsHeapPtr(symCopy));
  EXPECT_TRUE(SymbolsMatch(symCopy, objs[sym]));
  EXPECT_TRUE(SymbolsMatch(symCopy, Intern("FROMPACKAGE")));
}

// The dead binary takes 16 bytes and src 32, with 16 left free, so the 32-byte copy forces a
// collection. src is not on the reference stack here, so Clone itself has to keep it alive and
// find its new address; copying from the old one would read the wrong bytes.
TEST(Clone, CopiesTheSourceFromWhereTheCollectionMovedIt) {
  StartMachine(128, false);
  NewBinary(4, 0);  // dead, 16 bytes
  Ref src = NewBinary(20, 0);
  for (int i = 0; i < 20; i++) ObjectPayload(RefToObject(src))[i] = uint8_t(i + 1);
  FillHeapLeaving(16);
  Ref copy = Clone(src);  // 32 bytes: collects; src moves to the heap's start
  EXPECT_EQ(Addr(copy), Heap + 32);
  EXPECT_EQ(GetObjectSize(RefToObject(copy)), 20u);
  for (int i = 0; i < 20; i++) EXPECT_EQ(ObjectPayload(RefToObject(copy))[i], i + 1) << i;
  // Only src and its copy remain, 32 bytes each, because the dead binary and the filler were
  // collected.
  EXPECT_EQ(NextFree, Heap + 64);
}
