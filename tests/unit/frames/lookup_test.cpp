// Inheritance lookup along _proto and _parent, lexical lookup along
// _nextArgFrame, and the two assignments.
#include "frames/lookup.h"
#include "machine_fixture.h"

namespace {

Ref Int(int32_t v) { return IntegerToRef(v); }

// R with _proto P1 (whose _proto is P2) and _parent Q; Q with _proto Q1
// and _parent QP. `holders` says which frames have a slot `n`; its value is
// the frame's index.
enum { kR, kP1, kP2, kQ, kQ1, kQP, kFrames };
// Labels for failure messages, in the order of the enum so that an index fits both.
const char* const kNames[kFrames] = {"R", "P1", "P2", "Q", "Q1", "QP"};

// These are bare Refs that no collector root covers. A test that may move objects pushes the ones
// it needs and pops them afterwards.
struct Family {
  Ref f[kFrames];
};

Family MakeFamily(unsigned holders) {
  // Appends "n" after the chain slots when the bit for this frame is set in holders. Its value is
  // the frame's index, so the value found tells which frame supplied it.
  auto frame = [&](int who, std::vector<std::pair<const char*, Ref>> slots) {
    if (holders & (1u << who)) slots.push_back({"n", Int(who)});
    return MakeFrame(slots);
  };
  Family fam;
  // Frames at the ends of the chains are made first, since each frame needs the Refs of those it
  // points to.
  fam.f[kQP] = frame(kQP, {});
  fam.f[kQ1] = frame(kQ1, {});
  fam.f[kQ] = frame(kQ, {{"_proto", fam.f[kQ1]}, {"_parent", fam.f[kQP]}});
  fam.f[kP2] = frame(kP2, {});
  fam.f[kP1] = frame(kP1, {{"_proto", fam.f[kP2]}});
  fam.f[kR] = frame(kR, {{"_proto", fam.f[kP1]}, {"_parent", fam.f[kQ]}});
  return fam;
}

}  // namespace

TEST_F(MachineTest, FullLookupSearchesProtosBeforeEachParent) {
  // The search order is R, P1, P2, Q, Q1, QP. Most cases give "n" to two neighbours in that order
  // and expect the earlier one. P2 with Q shows that the whole proto chain comes before the
  // parent, and Q1 with QP that the parent's protos come before its own parent.
  struct { unsigned holders; int found; } cases[] = {
      {1u << kR | 1u << kP1, kR},    {1u << kP1 | 1u << kP2, kP1}, {1u << kP2 | 1u << kQ, kP2},
      {1u << kQ | 1u << kQ1, kQ},    {1u << kQ1 | 1u << kQP, kQ1}, {1u << kQP, kQP},
      {0, -1},
  };
  for (auto& c : cases) {
    // Restarts the machine for each case, so the family and the symbol are made anew inside the
    // loop.
    StartMachine();
    Family fam = MakeFamily(c.holders);
    Ref n = Intern("n");
    // A marker that no lookup would store, which makes an untouched LookupImplementor
    // recognisable.
    LookupImplementor = TRUEREF;
    Ref v = FullLookup(fam.f[kR], n);
    if (c.found < 0) {
      EXPECT_EQ(v, NILREF);
      EXPECT_FALSE(GetSlotSuccess);
      EXPECT_EQ(LookupImplementor, TRUEREF);  // a failed lookup leaves it alone
    } else {
      SCOPED_TRACE(kNames[c.found]);
      EXPECT_EQ(v, Int(c.found));
      EXPECT_TRUE(GetSlotSuccess);
      EXPECT_EQ(LookupImplementor, fam.f[c.found]);
    }
  }
}

TEST_F(MachineTest, ProtoLookupNeverFollowsParent) {
  // With "n" in Q alone, the walk goes R, P1, P2 and ends there. FullLookup would have gone on to
  // Q and found it.
  Family fam = MakeFamily(1u << kQ);
  Ref n = Intern("n");
  LookupImplementor = TRUEREF;
  EXPECT_EQ(ProtoLookup(fam.f[kR], n), NILREF);
  EXPECT_FALSE(GetSlotSuccess);
  EXPECT_EQ(LookupImplementor, TRUEREF);  // a failed lookup leaves it alone
  Family fam2 = MakeFamily(1u << kP2 | 1u << kQ);
  n = Intern("n");
  EXPECT_EQ(ProtoLookup(fam2.f[kR], n), Int(kP2));
  EXPECT_TRUE(GetSlotSuccess);
  EXPECT_EQ(LookupImplementor, fam2.f[kP2]);
}

// A slot that exists ends the search even when it holds nil. The 5 in the proto stays hidden, and
// GetSlotSuccess is what separates this result from a failed lookup.
TEST_F(MachineTest, SlotHoldingNilEndsTheWalk) {
  Ref p = MakeFrame({{"n", Int(5)}});
  Ref r = MakeFrame({{"n", NILREF}, {"_proto", p}});
  Ref n = Intern("n");
  EXPECT_EQ(FullLookup(r, n), NILREF);
  EXPECT_TRUE(GetSlotSuccess);
  EXPECT_EQ(LookupImplementor, r);
  EXPECT_EQ(ProtoLookup(r, n), NILREF);
  EXPECT_TRUE(GetSlotSuccess);
}

TEST_F(MachineTest, MagicPointerEndsAWalkLikeNil) {
  Ref magic = 0x13;
  Ref q = MakeFrame({{"n", Int(7)}});
  Ref r = MakeFrame({{"_proto", magic}, {"_parent", q}});
  Ref n = Intern("n");
  // The magic pointer ends just the proto walk. The search then goes on through _parent and finds
  // 7 in q, while ProtoLookup has nowhere else to go.
  EXPECT_EQ(FullLookup(r, n), Int(7));
  EXPECT_EQ(LookupImplementor, q);
  EXPECT_EQ(ProtoLookup(r, n), NILREF);
  EXPECT_FALSE(GetSlotSuccess);
  Ref a = MakeFrame({{"_nextArgFrame", magic}});
  n = Intern("n");
  EXPECT_EQ(LexicalLookup(a, n), NILREF);
  EXPECT_FALSE(GetSlotSuccess);
}

TEST_F(MachineTest, LexicalLookupFollowsOnlyNextArgFrame) {
  Ref proto = MakeFrame({{"p", Int(1)}});
  Ref parent = MakeFrame({{"q", Int(2)}});
  Ref outer = MakeFrame({{"_nextArgFrame", NILREF}, {"x", Int(3)}});
  // The inner frame also has _proto and _parent, with a slot in each target, to show that a
  // lexical search passes them by.
  Ref inner = MakeFrame({{"_nextArgFrame", outer}, {"_proto", proto}, {"_parent", parent}});
  EXPECT_EQ(LexicalLookup(inner, Intern("x")), Int(3));
  EXPECT_TRUE(GetSlotSuccess);
  EXPECT_EQ(LookupImplementor, outer);
  for (const char* name : {"p", "q"}) {
    LookupImplementor = TRUEREF;
    EXPECT_EQ(LexicalLookup(inner, Intern(name)), NILREF) << name;
    EXPECT_FALSE(GetSlotSuccess) << name;
    EXPECT_EQ(LookupImplementor, TRUEREF);
  }
}

TEST_F(MachineTest, LookupsFromNilFindNothing) {
  Ref n = Intern("n");
  // A start that is nil or a magic pointer is an empty chain, not an error. The assignments then
  // return false and have nowhere to store.
  for (Ref start : {NILREF, Ref(0x3)}) {
    // Set to true before each call, so the false seen afterwards must have been written by that
    // call.
    GetSlotSuccess = true;
    EXPECT_EQ(ProtoLookup(start, n), NILREF);
    EXPECT_FALSE(GetSlotSuccess);
    GetSlotSuccess = true;
    EXPECT_EQ(LexicalLookup(start, n), NILREF);
    EXPECT_FALSE(GetSlotSuccess);
    GetSlotSuccess = true;
    EXPECT_EQ(FullLookup(start, n), NILREF);
    EXPECT_FALSE(GetSlotSuccess);
    EXPECT_FALSE(Assignment(start, n, Int(1)));
    EXPECT_FALSE(LexicalAssignment(start, n, Int(1)));
  }
}

TEST_F(MachineTest, AssignmentToAnInheritedSlotAddsItToTheReceiver) {
  Family fam = MakeFamily(1u << kP1);
  Ref n = Intern("n");
  // The assignment adds a slot to R, which can move objects, so both frames are read back from the
  // stack. They come off in reverse order, P1 first.
  PushRef(fam.f[kR]);
  PushRef(fam.f[kP1]);
  EXPECT_TRUE(Assignment(fam.f[kR], n, Int(70)));
  Ref p1 = PopRef(), r = PopRef();
  EXPECT_EQ(ProtoLookup(p1, n), Int(kP1));  // the proto keeps its value
  EXPECT_EQ(FullLookup(r, n), Int(70));
  EXPECT_EQ(LookupImplementor, r);
}

TEST_F(MachineTest, AssignmentToAParentsProtoSlotAddsItToTheParent) {
  // Q1 is reached as R, P1, P2, Q, Q1. The value goes neither to Q1, where "n" was found, nor to
  // R, where the search began, but to Q, whose proto chain holds it.
  Family fam = MakeFamily(1u << kQ1);
  Ref n = Intern("n");
  for (Ref f : fam.f) PushRef(f);
  EXPECT_TRUE(Assignment(fam.f[kR], n, Int(80)));
  Family now;
  // Pops in the reverse of the push order, so each Ref returns to its own index.
  for (int i = kFrames - 1; i >= 0; i--) now.f[i] = PopRef();
  EXPECT_EQ(ProtoLookup(now.f[kQ], n), Int(80));
  EXPECT_EQ(LookupImplementor, now.f[kQ]);
  EXPECT_EQ(ProtoLookup(now.f[kQ1], n), Int(kQ1));
  GetSlot(now.f[kR], n);
  EXPECT_FALSE(GetSlotSuccess);
}

TEST_F(MachineTest, AssignmentToAnOwnSlotStoresInPlace) {
  // R and P1 both have "n". R's own slot is found first and overwritten, so nothing is allocated
  // and P1 keeps its 1.
  Family fam = MakeFamily(1u << kR | 1u << kP1);
  Ref n = Intern("n");
  uint8_t* next = NextFree;
  EXPECT_TRUE(Assignment(fam.f[kR], n, Int(90)));
  EXPECT_EQ(NextFree, next);
  EXPECT_EQ(GetSlot(fam.f[kR], n), Int(90));
  EXPECT_EQ(GetSlot(fam.f[kP1], n), Int(kP1));
}

TEST_F(MachineTest, AssignmentOfAnUnknownNameChangesNothing) {
  Family fam = MakeFamily(0);
  Ref n = Intern("n");
  // The chain names are already interned by the family's frames, so even the walk itself allocates
  // nothing here.
  uint8_t* next = NextFree;
  EXPECT_FALSE(Assignment(fam.f[kR], n, Int(1)));
  EXPECT_EQ(NextFree, next);
  for (Ref f : fam.f) {
    GetSlot(f, n);
    EXPECT_FALSE(GetSlotSuccess);
  }
}

TEST_F(MachineTest, AssignmentIntoAPackageReceiverIsRefused) {
  pkgformat::Package pkg;
  pkgformat::ObjectId proto = pkg.AddFrame({{"n", pkgformat::Value::Int(1)}});
  pkgformat::ObjectId part = pkg.AddFrame({{"_proto", pkgformat::Value::Ptr(proto)}});
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<Ref> objs = LoadTestPackage(pkg);
  ASSERT_FALSE(objs.empty());
  Ref n = Intern("n");
  // Reading through the package's proto chain works. Assigning would have to add "n" to the
  // receiver, and that is what SetSlot refuses.
  EXPECT_EQ(FullLookup(objs[part], n), Int(1));
  EXPECT_FATAL_REPORT(Assignment(objs[part], n, Int(2)), "SetSlot: read-only");
}

TEST_F(MachineTest, LexicalAssignmentStoresIntoTheEnclosingArgFrame) {
  Ref outer = MakeFrame({{"_nextArgFrame", NILREF}, {"x", Int(1)}});
  Ref inner = MakeFrame({{"_nextArgFrame", outer}, {"y", Int(2)}});
  Ref x = Intern("x");
  uint8_t* next = NextFree;
  // Unlike Assignment, this stores in the frame where the name was found. The outer frame's x
  // becomes 10, and the inner frame gains no slot.
  EXPECT_TRUE(LexicalAssignment(inner, x, Int(10)));
  EXPECT_EQ(NextFree, next);
  EXPECT_EQ(GetSlot(outer, x), Int(10));
  GetSlot(inner, x);
  EXPECT_FALSE(GetSlotSuccess);
  EXPECT_TRUE(LexicalAssignment(inner, Intern("y"), Int(20)));
  EXPECT_EQ(GetSlot(inner, Intern("y")), Int(20));
  EXPECT_FALSE(LexicalAssignment(inner, Intern("z"), Int(30)));
}

// Every walk interns its chain names first; the Refs it was given must
// survive the collection that interning may run.
TEST(Lookup, StartAndNameSurviveACollectionWhileInterning) {
  StartMachine(516, false);
  NewBinary(4, 0);  // dead
  Ref n = Intern("n");
  // The name and q are pushed while more objects are made. Both are popped again before the
  // lookup, so during the collection FullLookup alone can keep its arguments current.
  PushRef(n);
  Ref q = MakeFrame({{"n", Int(7)}});
  PushRef(q);
  Ref r = MakeFrame({{"_parent", q}});
  q = PopRef();
  n = PopRef();
  // Too little is left for a new symbol. "_proto" has not been interned on this heap yet, so the
  // lookup's own interning has to collect.
  FillHeapLeaving(4);
  EXPECT_EQ(FullLookup(r, n), Int(7));
  EXPECT_TRUE(GetSlotSuccess);
  // q still holds the old address. The implementor must be the same frame at its new, lower place.
  EXPECT_LT(RefToPointer(LookupImplementor), RefToPointer(q));
  EXPECT_TRUE(IsFrame(LookupImplementor));
}

TEST(Lookup, AssignmentValueSurvivesACollectionWhileInterning) {
  StartMachine(516, false);
  NewBinary(4, 0);  // dead
  Ref r = MakeFrame({{"n", NILREF}});
  PushRef(r);
  Ref n = Intern("n");
  Ref value = NewBinary(4, 0x99);
  FillHeapLeaving(4);
  // The frame is on the stack, but the value is held by nothing except this call. Since "n"
  // exists, the frame does not grow, and the value's move is exactly the 16 bytes checked below.
  EXPECT_TRUE(Assignment(RefStack[0], n, value));
  r = PopRef();
  Ref v = GetSlot(r, Intern("n"));
  ASSERT_TRUE(IsBinary(v));
  EXPECT_EQ(RefToPointer(v), RefToPointer(value) - 16);  // slid over the dead object
  EXPECT_EQ(ObjectPayload(RefToObject(v))[0], 0x99);
}

TEST_F(MachineTest, ChainSlotsHoldingNoFrameEndTheRun) {
  Ref n = Intern("n");
  // An integer, a character, an array and a binary: two immediates and two heap objects. Nil and
  // magic pointers are left out because they end a chain normally.
  Ref notFrames[] = {Int(5), CharacterToRef('c'), NewArray({NILREF}), NewBinary(4, 0)};
  for (Ref bad : notFrames) {
    SCOPED_TRACE(testing::Message() << std::hex << bad);
    Ref viaProto = MakeFrame({{"_proto", bad}});
    Ref viaParent = MakeFrame({{"_parent", bad}});
    Ref viaArg = MakeFrame({{"_nextArgFrame", bad}});
    EXPECT_FATAL_REPORT(FullLookup(viaProto, n), "FullLookup: chain slot does not hold a frame");
    EXPECT_FATAL_REPORT(FullLookup(viaParent, n), "FullLookup: chain slot does not hold a frame");
    // ProtoLookup and LexicalLookup both report as OneSlotLookup, while the other walks report
    // under their own names.
    EXPECT_FATAL_REPORT(ProtoLookup(viaProto, n), "OneSlotLookup: chain slot does not hold a frame");
    EXPECT_FATAL_REPORT(LexicalLookup(viaArg, n), "OneSlotLookup: chain slot does not hold a frame");
    EXPECT_FATAL_REPORT(Assignment(viaParent, n, Int(1)), "Assignment: chain slot does not hold a frame");
    EXPECT_FATAL_REPORT(LexicalAssignment(viaArg, n, Int(1)),
                        "LexicalAssignment: chain slot does not hold a frame");
    // The starting object has to pass the same check as the chain slots.
    EXPECT_FATAL_REPORT(FullLookup(bad, n), "FullLookup: chain slot does not hold a frame");
  }
}

TEST_F(MachineTest, CyclicChainsEndTheRun) {
  Ref n = Intern("n");
  Ref a = MakeFrame({{"_proto", NILREF}});
  // The frame is made with a nil _proto first, because its own Ref does not exist until then. The
  // store is in place, so the Ref stays valid and the frame becomes its own proto.
  SetSlot(a, Intern("_proto"), a);
  EXPECT_FATAL(ProtoLookup(a, n), "chain too long");
  EXPECT_FATAL(FullLookup(a, n), "chain too long");
}
