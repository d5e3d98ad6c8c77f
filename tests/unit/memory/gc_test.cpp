// The collector: what survives, where survivors go, which Refs follow them,
// and the report lines. Every case runs on both collector paths: repeated
// marking passes with one rewrite pass per moved object, and the
// linear-time path the machine uses by default. Their results must agree
// in every byte the tests look at.
#include "machine_fixture.h"

namespace {

uint8_t* Addr(Ref r) { return RefToPointer(r); }

bool AnyCollectorBitSet() {
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o))
    if (o->sizeWord & (kMarkBit | kScannedBit)) return true;
  return false;
}

// Pushes the map's parts and makes a frame {next: value} through the
// make-frame path.
Ref MakeNextFrame(Ref value) {
  PushRef(value);
  PushRef(NILREF);
  PushRef(Intern("next"));
  PushRef(IntegerToRef(2));
  InsMakeArray(2);
  InsMakeFrame(1);
  return PopRef();
}

class CollectorTest : public ::testing::TestWithParam<bool> {
 protected:
  void Start(int32_t size, bool globals) {
    StartMachine(size, globals);
    UseReferenceCollector = GetParam();
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothPaths, CollectorTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "MarkingPasses" : "LinearTime"; });

TEST_P(CollectorTest, LiveObjectsSlideIntoTheDeadOneAndEveryRefFollows) {
  Start(256, false);
  Ref D = NewArray({NILREF});
  Ref A = NewArray({NILREF});
  Ref B = NewArray({NILREF});
  ObjectSlots(RefToObject(D))[0] = A;  // a dead object keeps nothing alive
  ObjectSlots(RefToObject(A))[0] = B;
  RefToObject(A)->classWord = B;
  ObjectSlots(RefToObject(B))[0] = A;
  RefToObject(B)->classWord = A;
  PushRef(A);
  IgfnPar[0] = B;
  FuncSP = 0;
  FuncStack[0] = FuncEntry{NILREF, 3, A, B, A, B};
  GlobalsRef = B;
  FunctionsRef = A;

  GCEntryPoint();

  // A now lies where D was, B where A was.
  Ref newA = D, newB = A;
  EXPECT_EQ(NextFree, Heap + 32);
  EXPECT_EQ(ObjectSlots(RefToObject(newA))[0], newB);
  EXPECT_EQ(RefToObject(newA)->classWord, newB);
  EXPECT_EQ(ObjectSlots(RefToObject(newB))[0], newA);
  EXPECT_EQ(RefToObject(newB)->classWord, newA);
  EXPECT_EQ(RefStack[0], newA);
  EXPECT_EQ(IgfnPar[0], newB);
  FuncEntry& e = FuncStack[0];
  EXPECT_EQ(e.function, NILREF);
  EXPECT_EQ(e.pc, 3u);
  EXPECT_EQ(e.locals, newA);
  EXPECT_EQ(e.receiver, newB);
  EXPECT_EQ(e.implementor, newA);
  EXPECT_EQ(e.name, newB);
  EXPECT_EQ(GlobalsRef, newB);
  EXPECT_EQ(FunctionsRef, newA);
  EXPECT_FALSE(AnyCollectorBitSet());
  FuncSP = -1;
}

TEST_P(CollectorTest, SurvivorsKeepTheirOrderAndPackTheHeap) {
  Start(1024, false);
  struct { uint32_t size; bool live; } objs[] = {
      {0, false}, {5, true}, {13, true}, {4, false}, {20, false},
      {7, true},  {1, false}, {30, true}, {0, true}, {9, false},
  };
  uint32_t liveBytes = 0;
  for (uint8_t i = 0; i < std::size(objs); i++) {
    Ref r = NewBinary(objs[i].size, i);
    if (objs[i].live) {
      PushRef(r);
      liveBytes += (objs[i].size + 12 + 7) & ~7u;
    }
  }
  GCEntryPoint();
  EXPECT_EQ(NextFree, Heap + liveBytes);
  EXPECT_FALSE(AnyCollectorBitSet());
  int k = 0;
  ObjHeader* o = GetFirstObject();
  for (uint8_t i = 0; i < std::size(objs); i++) {
    if (!objs[i].live) continue;
    SCOPED_TRACE(int(i));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(RefStack[k++], PointerToRef(o));
    EXPECT_EQ(GetObjectSize(o), objs[i].size);
    for (uint32_t j = 0; j < objs[i].size; j++) ASSERT_EQ(ObjectPayload(o)[j], i);
    o = GetNextObject(o);
  }
  EXPECT_EQ(o, nullptr);

  // A second collection finds nothing dead: nothing moves, the numbers
  // reported before and after agree.
  std::vector<Ref> before(RefStack, RefStack + RefSP + 1);
  uint8_t* next = NextFree;
  CfgFlags = 1;
  testing::internal::CaptureStderr();
  GCEntryPoint();
  std::string report = testing::internal::GetCapturedStderr();
  std::string freeBytes = std::to_string(AvailableHeap());
  EXPECT_EQ(report, "*** GCEntryPoint: before " + freeBytes + "\n*** GCEntryPoint: after " + freeBytes + "\n");
  EXPECT_EQ(NextFree, next);
  EXPECT_EQ(std::vector<Ref>(RefStack, RefStack + RefSP + 1), before);
}

// More survivors than the linear-time path's mark stack holds at once:
// the marking passes finish the marking (the elements' binaries are found
// only by them) and the heap is walked; the next collection, with few
// survivors, finds nothing left over from it. Garbage lies only among the
// last survivors, so that few move: the collector check of the check build
// runs the other path beside, which takes time for each survivor moved.
TEST(LinearTimeCollector, SurvivorsBeyondTheMarkStackPackAsFew) {
  StartMachine(1 << 22, false);
  UseReferenceCollector = false;
  constexpr int kMany = 20000, kMoved = 40;
  PushRef(NewArray(std::vector<Ref>(kMany, NILREF)));
  for (int i = 0; i < kMany; i++) {
    if (i >= kMany - kMoved) NewBinary(uint32_t(i % 3), 0);  // garbage between the last survivors
    Ref bin = NewBinary(4, uint8_t(i));
    ObjectSlots(RefToObject(RefStack[0]))[i] = NewArray({bin});
  }
  uint64_t arrayBytes = (uint64_t(kMany) * 4 + 12 + 7) & ~uint64_t(7);
  GCEntryPoint();
  EXPECT_EQ(uint64_t(NextFree - Heap), arrayBytes + uint64_t(kMany) * 32);
  EXPECT_FALSE(AnyCollectorBitSet());
  ObjHeader* o = GetNextObject(RefToObject(RefStack[0]));
  for (int i = 0; i < kMany; i++) {
    ObjHeader* bin = o;
    ObjHeader* element = GetNextObject(bin);
    ASSERT_EQ(ObjectPayload(bin)[3], uint8_t(i)) << i;
    ASSERT_EQ(ObjectSlots(element)[0], PointerToRef(bin)) << i;
    ASSERT_EQ(ObjectSlots(RefToObject(RefStack[0]))[i], PointerToRef(element)) << i;
    o = GetNextObject(element);
  }
  // Keep one element; garbage before and after it.
  RefStack[0] = ObjectSlots(RefToObject(RefStack[0]))[kMany / 2];
  NewBinary(40, 0);
  GCEntryPoint();
  EXPECT_EQ(NextFree, Heap + 32);
  EXPECT_EQ(RefStack[0], PointerToRef(Heap + 16));
  EXPECT_EQ(ObjectSlots(RefToObject(RefStack[0]))[0], PointerToRef(Heap));
  EXPECT_EQ(ObjectPayload(reinterpret_cast<ObjHeader*>(Heap))[3], uint8_t(kMany / 2));
  EXPECT_FALSE(AnyCollectorBitSet());
}

TEST_P(CollectorTest, MarkingFollowsRefsFromHigherToLowerAddresses) {
  Start(512, false);
  NewBinary(4, 0);
  Ref o1 = NewArray({IntegerToRef(1)});
  NewBinary(4, 0);
  Ref o2 = NewArray({o1});
  NewBinary(4, 0);
  Ref o3 = NewArray({o2});
  PushRef(o3);
  GCEntryPoint();
  EXPECT_EQ(NextFree, Heap + 48);
  Ref r3 = RefStack[0];
  EXPECT_EQ(Addr(r3), Heap + 32);
  Ref r2 = ObjectSlots(RefToObject(r3))[0];
  EXPECT_EQ(Addr(r2), Heap + 16);
  Ref r1 = ObjectSlots(RefToObject(r2))[0];
  EXPECT_EQ(Addr(r1), Heap);
  EXPECT_EQ(ObjectSlots(RefToObject(r1))[0], IntegerToRef(1));
}

// Which words of a reachable object keep a target alive.
TEST_P(CollectorTest, OnlySlotsAndClassWordsAreRefs) {
  enum Where { kSlot, kClass, kPayload };
  struct { uint32_t flags; Where where; bool kept; } cases[] = {
      {kArrayFlags, kSlot, true},     {kArrayFlags, kClass, true}, {kFrameFlags, kSlot, true},
      {kFrameFlags, kClass, true},    {kBinaryFlags, kClass, true}, {kBinaryFlags, kPayload, false},
      {0x42, kPayload, false},        {0x42, kClass, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags << " where " << c.where);
    Start(256, false);
    Ref holder = NewSlotted(c.flags, {NILREF});
    uint8_t* holderEnd = NextFree;
    Ref target = NewBinary(4, 0x77);
    ObjHeader* h = RefToObject(holder);
    if (c.where == kClass)
      h->classWord = target;
    else
      ObjectSlots(h)[0] = target;
    PushRef(holder);
    GCEntryPoint();
    EXPECT_EQ(RefStack[0], holder);
    EXPECT_EQ(NextFree, holderEnd + (c.kept ? 16 : 0));
    // Words that are not Refs are not rewritten either.
    EXPECT_EQ(c.where == kClass ? h->classWord : ObjectSlots(h)[0], target);
  }
}

TEST_P(CollectorTest, UnreachableCycleIsFreedReachableOneKept) {
  Start(1 << 16, true);
  uint8_t* base = NextFree;
  Ref f1 = MakeNextFrame(NILREF);
  Ref f2 = MakeNextFrame(f1);
  SetSlot(f1, Intern("next"), f2);
  GCEntryPoint();
  EXPECT_EQ(NextFree, base);  // the frames, their maps and the symbol `next`

  f1 = MakeNextFrame(NILREF);
  f2 = MakeNextFrame(f1);
  SetSlot(f1, Intern("next"), f2);
  PushRef(f1);
  Ref keep = Intern("keep");
  f1 = PopRef();
  SetSlot(GlobalsRef, keep, f1);
  GCEntryPoint();
  Ref g1 = GetSlot(GlobalsRef, Intern("keep"));
  ASSERT_TRUE(GetSlotSuccess);
  ASSERT_TRUE(IsFrame(g1));
  Ref next = Intern("next");
  Ref g2 = GetSlot(g1, next);
  ASSERT_TRUE(IsFrame(g2));
  EXPECT_NE(g1, g2);
  EXPECT_EQ(GetSlot(g2, next), g1);
}

TEST_P(CollectorTest, UnreachableSymbolIsFreedAndInterningMakesANewOne) {
  Start(256, false);
  Intern("ghost");
  Ref kept = NewBinary(4, 1);
  PushRef(kept);
  GCEntryPoint();
  EXPECT_EQ(NextFree, Heap + 16);
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) EXPECT_FALSE(IsSymbol(PointerToRef(o)));
  Ref again = Intern("ghost");
  EXPECT_EQ(Addr(again), Heap + 16);
  EXPECT_STREQ(SymbolName(again), "ghost");
}

TEST_P(CollectorTest, AllocationThatFitsOnlyAfterACollection) {
  Start(64, false);
  Ref dead = NewBinary(4, 0);  // held only by this local: not a root
  Ref kept = NewBinary(4, 0x5A);
  PushRef(kept);
  ASSERT_EQ(AvailableHeap(), 32u);
  CfgFlags = 1;
  testing::internal::CaptureStderr();
  ObjHeader* o = AllocateObject(20, kBinaryFlags);  // 32 bytes: would end at HeapEnd
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*** GCEntryPoint: before 32\n*** GCEntryPoint: after 48\n");
  o->classWord = NILREF;
  EXPECT_EQ(reinterpret_cast<uint8_t*>(o), Heap + 16);
  EXPECT_EQ(Addr(RefStack[0]), Heap);
  EXPECT_EQ(ObjectPayload(RefToObject(RefStack[0]))[0], 0x5A);
  // The Ref the test kept outside the roots did not follow: it now names
  // the new object.
  EXPECT_EQ(RefToObject(kept), o);
  EXPECT_EQ(RefToPointer(dead), Heap);  // its place went to the survivor
  EXPECT_EQ(ObjectPayload(RefToObject(dead))[0], 0x5A);
  EXPECT_EQ(AvailableHeap(), 16u);
}

TEST_P(CollectorTest, ReportsNothingWithoutTheFlag) {
  Start(256, false);
  NewBinary(4, 0);
  testing::internal::CaptureStderr();
  GCEntryPoint();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(NextFree, Heap);
}

TEST_P(CollectorTest, FunctionsFrameSurvivesWhenTheGlobalFunctionsSlotIsReplaced) {
  Start(1 << 16, true);
  Ref foo = Intern("foo");
  SetSlot(FunctionsRef, foo, IntegerToRef(42));
  SetSlot(GlobalsRef, Intern("functions"), NILREF);
  GCEntryPoint();
  ASSERT_TRUE(IsFrame(FunctionsRef));
  EXPECT_EQ(GetSlot(FunctionsRef, Intern("foo")), IntegerToRef(42));
  EXPECT_TRUE(GetSlotSuccess);
}

// A global function is a frame in a slot of the functions frame, which is
// the functions slot of the globals frame. With FunctionsRef cleared the
// globals frame alone must keep both; with it set, both paths agree. The
// collection moves them: adding the slot left the functions frame's first
// map dead, and a dead binary lies before the function.
TEST_P(CollectorTest, GlobalFunctionsSurviveThroughTheGlobalsFrame) {
  for (bool functionsRoot : {false, true}) {
    SCOPED_TRACE(functionsRoot ? "FunctionsRef set" : "FunctionsRef cleared");
    Start(1 << 16, true);
    Ref twice = Intern("Twice");
    NewBinary(4, 0);  // dead
    Ref body = NewBinary(6, 0x3C);
    Ref fn = MakeFrame({{"code", body}, {"numArgs", IntegerToRef(1)}});
    SetSlot(FunctionsRef, twice, fn);
    Ref functionsBefore = FunctionsRef;
    if (!functionsRoot) FunctionsRef = NILREF;
    GCEntryPoint();
    Ref f = GetSlot(GlobalsRef, Intern("functions"));
    ASSERT_TRUE(GetSlotSuccess);
    ASSERT_TRUE(IsFrame(f));
    EXPECT_LT(RefToPointer(f), RefToPointer(functionsBefore));
    if (functionsRoot) {
      EXPECT_EQ(FunctionsRef, f);
    }
    EXPECT_EQ(GetNumSlots(RefToObject(f)), 1u);
    Ref g = GetSlot(f, Intern("twice"));
    ASSERT_TRUE(GetSlotSuccess);
    ASSERT_TRUE(IsFrame(g));
    Ref b = GetSlot(g, Intern("code"));
    ASSERT_TRUE(IsBinary(b));
    EXPECT_EQ(GetObjectSize(RefToObject(b)), 6u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(ObjectPayload(RefToObject(b))[i], 0x3C) << i;
    EXPECT_EQ(GetSlot(g, Intern("numArgs")), IntegerToRef(1));
    FunctionsRef = f;
  }
}

TEST_P(CollectorTest, CurrentFunctionPointersFollowTheirObjects) {
  Start(512, false);
  NewBinary(4, 0);  // dead
  Ref ins = NewBinary(3, 0x55);
  Ref lits = NewArray({IntegerToRef(9)});
  Ref locals = NewSlotted(kFrameFlags, {NILREF, NILREF, NILREF});
  Ref fn = NewSlotted(kFrameFlags, {NILREF, ins, lits, NILREF, IntegerToRef(0)});
  FuncSP = 0;
  FuncStack[0] = FuncEntry{fn, 0, locals, NILREF, NILREF, NILREF};
  UpdateGlobalPointers();
  ASSERT_EQ(CurInstructions, RefToObject(ins));
  GCEntryPoint();
  Ref* f = ObjectSlots(RefToObject(FuncStack[0].function));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(CurInstructions), Heap);
  EXPECT_EQ(CurInstructions, RefToObject(f[1]));
  EXPECT_EQ(CurLiterals, RefToObject(f[2]));
  EXPECT_EQ(CurLocals, RefToObject(FuncStack[0].locals));
  EXPECT_EQ(ObjectSlots(CurLiterals)[0], IntegerToRef(9));
  FuncSP = -1;
}

TEST_P(CollectorTest, PackageObjectsInRootsAreLeftAlone) {
  Start(256, false);
  pkgformat::Package pkg;
  pkgformat::ObjectId part = pkg.AddFrame({{"a", pkgformat::Value::Int(1)}});
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<Ref> objs = LoadTestPackage(pkg);
  ASSERT_FALSE(objs.empty());
  Ref p = objs[part];
  uint32_t sizeWord = RefToObject(p)->sizeWord;
  NewBinary(4, 0);
  PushRef(p);
  RemoveFrame[0] = p;
  GCEntryPoint();
  EXPECT_EQ(RefStack[0], p);
  EXPECT_EQ(RemoveFrame[0], p);
  EXPECT_EQ(RefToObject(p)->sizeWord, sizeWord);
  EXPECT_EQ(NextFree, Heap);
  RemoveFrame[0] = NILREF;
}

TEST_F(MachineTest, ReplaceRefRewritesEveryHolderIncludingDeadObjects) {
  pkgformat::Package pkg;
  pkgformat::ObjectId sym = pkg.AddSymbol("packaged");
  pkgformat::ObjectId part = pkg.AddFrame({{"s", pkgformat::Value::Ptr(sym)}});
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<Ref> objs = LoadTestPackage(pkg);
  ASSERT_FALSE(objs.empty());
  Ref pkgSym = objs[sym];

  Ref a = NewBinary(4, 0);
  Ref b = NewBinary(4, 1);
  Ref live = NewArray({a, IntegerToRef(3), a, pkgSym}, a);
  Ref dead = NewArray({a});
  Ref bin = NewBinary(4, 0, a);
  memcpy(ObjectPayload(RefToObject(bin)), &a, 4);
  Ref frame = NewSlotted(kFrameFlags, {a}, a);
  PushRef(live);
  PushRef(a);
  FuncSP = 0;
  FuncStack[0] = FuncEntry{a, 1, a, a, a, a};
  IgfnPar[0] = IgfnPar[1] = IgfnPar[2] = a;
  RemoveFrame[0] = a;
  GlobalsRef = a;
  FunctionsRef = a;

  ReplaceRef(a, b);

  Ref* s = ObjectSlots(RefToObject(live));
  EXPECT_EQ(s[0], b);
  EXPECT_EQ(s[1], IntegerToRef(3));
  EXPECT_EQ(s[2], b);
  EXPECT_EQ(RefToObject(live)->classWord, b);
  EXPECT_EQ(ObjectSlots(RefToObject(dead))[0], b);
  EXPECT_EQ(RefToObject(bin)->classWord, b);
  Ref payloadWord;
  memcpy(&payloadWord, ObjectPayload(RefToObject(bin)), 4);
  EXPECT_EQ(payloadWord, a);
  EXPECT_EQ(ObjectSlots(RefToObject(frame))[0], b);
  EXPECT_EQ(RefToObject(frame)->classWord, b);
  EXPECT_EQ(RefStack[0], live);
  EXPECT_EQ(RefStack[1], b);
  FuncEntry& e = FuncStack[0];
  for (Ref r : {e.function, e.locals, e.receiver, e.implementor, e.name}) EXPECT_EQ(r, b);
  EXPECT_EQ(e.pc, 1u);
  for (Ref r : IgfnPar) EXPECT_EQ(r, b);
  EXPECT_EQ(RemoveFrame[0], b);
  EXPECT_EQ(GlobalsRef, b);
  EXPECT_EQ(FunctionsRef, b);

  // A package Ref is rewritten in the heap, never inside the package.
  ReplaceRef(pkgSym, b);
  EXPECT_EQ(ObjectSlots(RefToObject(live))[3], b);
  EXPECT_EQ(ObjectSlots(RefToObject(objs[part]))[0], pkgSym);
  FuncSP = -1;
  RemoveFrame[0] = NILREF;
}
