// The symbol index, the hidden room of growing objects and their agreement
// with the heap as the objects would lie end to end: which symbol Intern
// returns, the free byte counts and the contents after growths,
// collections and squeezes, with and without the room.
#include "machine_fixture.h"
#include "prims/fqfn.h"

namespace {
// The free bytes the objects give laid end to end, counted by a walk.
uint32_t CountedFree() {
  uint64_t used = 0;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) used += ObjectEnd(o) - reinterpret_cast<uint8_t*>(o);
  return uint32_t(uint64_t(HeapEnd - Heap) - used);
}

struct SymbolCase {
  const char* what;
  // Leaves the expected result of Intern(name) on top of the stack.
  void (*setUp)();
  const char* name;
};

void SetClassOf(Ref obj, Ref cls) {
  PushRef(obj);
  PushRef(cls);
  FqfnSetClass();
}

const SymbolCase kSymbolCases[] = {
    {"the original before its clone",
     [] {
       PushRef(Intern("Twin"));
       PushRef(Clone(RefStack[RefSP]));
       RefSP--;
     },
     "TWIN"},
    {"the clone once the original is freed",
     [] {
       Ref sym = Intern("Twin");
       PushRef(Clone(sym));  // the original is held by nothing
       GCEntryPoint();
     },
     "twin"},
    {"the clone once the original is no longer a symbol",
     [] {
       PushRef(Intern("Twin"));
       PushRef(Clone(RefStack[RefSP]));
       SetClassOf(RefStack[RefSP - 1], Intern("other"));
       RefStack[RefSP - 1] = RefStack[RefSP];
       RefSP--;
     },
     "Twin"},
    {"one of three names with the same hash word",
     [] {
       Intern("abc");
       PushRef(Intern("cab"));
       Intern("bca");
     },
     "CAB"},
    {"a symbol moved up by the growth of an object before it",
     [] {
       PushRef(NewArray({NILREF}));
       PushRef(Intern("moved"));
       ResizeObject(RefToObject(RefStack[RefSP - 1]), 400);
       RefStack[RefSP - 1] = RefStack[RefSP];
       RefSP--;
     },
     "moved"},
    {"a symbol moved down by a collection",
     [] {
       NewBinary(100, 0);  // garbage below the symbol
       PushRef(Intern("kept"));
       GCEntryPoint();
     },
     "kept"},
};

TEST(SymbolIndex, InternReturnsTheFirstSymbolInHeapOrder) {
  for (bool room : {false, true}) {
    for (const SymbolCase& c : kSymbolCases) {
      SCOPED_TRACE(std::string(c.what) + (room ? ", with room" : ""));
      StartMachine(1 << 16, true, room);
      c.setUp();
      Ref expected = RefStack[RefSP];
      uint8_t* before = NextFree;
      EXPECT_EQ(Intern(c.name), expected);
      EXPECT_EQ(FindSymbolByWalk(c.name, SymbolHash(c.name)), expected);
      EXPECT_EQ(NextFree, before) << "an existing symbol was made again";
    }
  }
}

TEST(SymbolIndex, AFreedNameIsMadeAgainAtTheEnd) {
  StartMachine(1 << 16, true, true);
  Ref gone = Intern("gone");
  GCEntryPoint();
  EXPECT_EQ(FindSymbolByWalk("gone", SymbolHash("gone")), Ref(0));
  uint8_t* end = NextFree;
  Ref again = Intern("GONE");
  EXPECT_EQ(again, PointerToRef(end));
  EXPECT_STREQ(SymbolName(again), "GONE");
  (void)gone;
}

// A run that grows an array with many live objects after it and makes
// garbage on the way, collecting twice; returns the free counts after
// every step and the contents at the end. It must give the same with and
// without hidden room.
struct GrowthRun {
  std::vector<uint32_t> free;
  std::vector<int32_t> contents;
  int moves = 0;  // how often the first object after the array moved
};

GrowthRun GrowArrayAmongLiveObjects(bool room) {
  GrowthRun run;
  StartMachine(1 << 18, true, room);
  PushRef(NewArray({}));
  // 500 live arrays after it, each holding its number and the one before.
  PushRef(NILREF);
  for (int32_t i = 0; i < 500; i++) RefStack[RefSP] = NewArray({IntegerToRef(i), RefStack[RefSP]});
  Ref first = NILREF;
  for (Ref r = RefStack[RefSP]; r != NILREF; r = GetArrayElement(r, 1)) first = r;
  PushRef(first);
  for (int32_t i = 0; i < 3000; i++) {
    ObjHeader* a = RefToObject(RefStack[RefSP - 2]);
    uint32_t n = GetNumSlots(a);
    Ref before = RefStack[RefSP];
    ResizeObject(a, int32_t((n + 1) * 4));
    ObjectSlots(RefToObject(RefStack[RefSP - 2]))[n] = IntegerToRef(i);
    if (RefStack[RefSP] != before) run.moves++;
    if (i % 7 == 0) NewBinary(20, 0);  // garbage
    if (i == 1000 || i == 2500) GCEntryPoint();
    run.free.push_back(AvailableHeap());
    if (AvailableHeap() != CountedFree()) ADD_FAILURE() << "free count off at step " << i;
  }
  Ref a = RefStack[RefSP - 2];
  for (uint32_t i = 0; i < GetNumSlots(RefToObject(a)); i++) run.contents.push_back(RefToInteger(GetArrayElement(a, int32_t(i))));
  for (Ref r = RefStack[RefSP - 1]; r != NILREF; r = GetArrayElement(r, 1))
    run.contents.push_back(RefToInteger(GetArrayElement(r, 0)));
  return run;
}

TEST(HiddenRoom, GrowthGivesTheFiguresAndContentsOfObjectsEndToEnd) {
  GrowthRun plain = GrowArrayAmongLiveObjects(false);
  GrowthRun roomy = GrowArrayAmongLiveObjects(true);
  EXPECT_EQ(roomy.free, plain.free);
  EXPECT_EQ(roomy.contents, plain.contents);
  ASSERT_EQ(plain.contents.size(), 3500u);
  EXPECT_EQ(plain.contents[2999], 2999);
  EXPECT_EQ(plain.contents[3000], 499);
  // Without room every growth of the rounded size moves the successors
  // (one in two, as two slots share 8 bytes); with it, a handful do, plus
  // the two collections.
  EXPECT_GE(plain.moves, 1400);
  EXPECT_LE(roomy.moves, 12);
}

TEST(HiddenRoom, ShrinksGiveRoomThatASqueezeTakesBackUnseen) {
  StartMachine(1 << 16, true, true);
  // Three rounds of a large array, shrunk to nothing, with a live marker
  // after it: the room of the shrinks fills the block, and the third
  // large array only fits once the room is squeezed out, without a
  // collection.
  CfgFlags = 0;
  for (int round = 0; round < 3; round++) {
    PushRef(NewArray(std::vector<Ref>(12000, IntegerToRef(round))));
    PushRef(NewArray({IntegerToRef(100 + round)}));
    uint32_t free = AvailableHeap();
    ResizeObject(RefToObject(RefStack[RefSP - 1]), 0);
    EXPECT_EQ(AvailableHeap(), free + 48000);
    EXPECT_EQ(AvailableHeap(), CountedFree());
  }
  // Only the last shrink's room is left: the third array squeezed out the
  // room of the first two.
  EXPECT_EQ(HiddenRoom, 48000u);
  for (int round = 0; round < 3; round++) {
    EXPECT_EQ(GetNumSlots(RefToObject(RefStack[2 * round])), 0u);
    EXPECT_EQ(GetArrayElement(RefStack[2 * round + 1], 0), IntegerToRef(100 + round));
  }
  // Every object but the third array lies where the one before it ends.
  ObjHeader* third = RefToObject(RefStack[4]);
  ObjHeader* o = GetFirstObject();
  for (; GetNextObject(o); o = GetNextObject(o))
    EXPECT_EQ(reinterpret_cast<uint8_t*>(GetNextObject(o)), ObjectEnd(o) + (o == third ? 48000 : 0));
  EXPECT_EQ(NextFree, ObjectEnd(o));
}
}  // namespace
