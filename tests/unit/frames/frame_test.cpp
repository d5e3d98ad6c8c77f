// Frames and arrays: slot search along the map chain, slot and element
// stores, the make-array and make-frame bodies, the globals frame, and the
// refusals for read-only and malformed objects.
#include "machine_fixture.h"

namespace {

// Interning a new name allocates and may collect or move objects, so tests that compare bare Refs
// or watch NextFree take their symbols before the step under test.
Ref Sym(const char* name) { return Intern(name); }

// A map array: supermap, then one tag per name.
Ref Map(Ref supermap, const std::vector<const char*>& names) {
  // Element 0 is the supermap, so tag i sits at element i + 1.
  std::vector<Ref> elements = {supermap};
  for (const char* n : names) elements.push_back(Sym(n));
  return NewArray(elements, IntegerToRef(2));
}

// The map is not checked against the values, which lets the malformed-map test build frames whose
// map and slot count disagree.
Ref RawFrame(Ref map, const std::vector<Ref>& values) { return NewSlotted(kFrameFlags, values, map); }

Ref Int(int32_t v) { return IntegerToRef(v); }

}  // namespace

// Slots named by the supermap come first, so a tag's slot index is its place in its own map plus
// the number of tags in all maps below it. In the first case "c" is tag 0 of the frame's own map,
// after the two tags of the supermap, so it names slot 2, which holds 30.
TEST_F(MachineTest, MapChainNamesTheLastSlotsFirst) {
  struct Case {
    std::vector<std::vector<const char*>> chain;  // the frame's own map first
    std::vector<const char*> slotOrder;           // the name of each slot
  } cases[] = {
      {{{"c", "d"}, {"a", "b"}}, {"a", "b", "c", "d"}},
      {{{"d"}, {"b", "c"}, {"a"}}, {"a", "b", "c", "d"}},
      {{{}, {"a", "b"}}, {"a", "b"}},
      {{{"a", "b", "c"}}, {"a", "b", "c"}},
  };
  for (auto& c : cases) {
    Ref map = NILREF;
    // Built from the innermost supermap outwards, because a map needs its supermap when it is
    // made. The last map built is the frame's own.
    for (auto it = c.chain.rbegin(); it != c.chain.rend(); ++it) map = Map(map, *it);
    std::vector<Ref> values;
    // Each slot gets its own value (10, 20, 30, 40), so a wrong slot index shows up as a wrong
    // value.
    for (size_t i = 0; i < c.slotOrder.size(); i++) values.push_back(Int(int32_t(10 * (i + 1))));
    Ref frame = RawFrame(map, values);
    for (size_t i = 0; i < c.slotOrder.size(); i++) {
      EXPECT_EQ(GetSlot(frame, Sym(c.slotOrder[i])), values[i]) << c.slotOrder[i];
      EXPECT_TRUE(GetSlotSuccess);
    }
    GetSlot(frame, Sym("missing"));
    EXPECT_FALSE(GetSlotSuccess);
  }
}

// The supermap names slots 0 and 1 (x, y) and the own map slots 2 and 3 (x, z). The own map is
// preferred, so x gives 2 and not 0, while y is still found in the supermap. When one map repeats
// a tag, the lower slot is taken: w gives 5, not 6.
TEST_F(MachineTest, NearerMapAndLowerTagWin) {
  Ref super = Map(NILREF, {"x", "y"});
  Ref frame = RawFrame(Map(super, {"x", "z"}), {Int(0), Int(1), Int(2), Int(3)});
  EXPECT_EQ(GetSlot(frame, Sym("x")), Int(2));
  EXPECT_EQ(GetSlot(frame, Sym("y")), Int(1));
  Ref twice = RawFrame(Map(NILREF, {"w", "w"}), {Int(5), Int(6)});
  EXPECT_EQ(GetSlot(twice, Sym("w")), Int(5));
}

// Both a slot holding nil and a missing slot return NILREF, so a caller has to read GetSlotSuccess
// to tell them apart. It is rewritten by each call and must be read before the next one. The
// lookup of "FULL" shows that names match without regard to case.
TEST_F(MachineTest, NilSlotIsFoundMissingSlotIsNot) {
  Ref frame = MakeFrame({{"empty", NILREF}, {"full", Int(1)}});
  EXPECT_EQ(GetSlot(frame, Sym("empty")), NILREF);
  EXPECT_TRUE(GetSlotSuccess);
  EXPECT_EQ(GetSlot(frame, Sym("absent")), NILREF);
  EXPECT_FALSE(GetSlotSuccess);
  EXPECT_EQ(GetSlot(frame, Sym("FULL")), Int(1));
  EXPECT_TRUE(GetSlotSuccess);
}

TEST_F(MachineTest, TagsMatchByNameNotByObject) {
  Ref frame = MakeFrame({{"name", Int(4)}});
  Ref second = Clone(Sym("name"));  // another symbol object, same name
  EXPECT_EQ(GetSlot(frame, second), Int(4));
  EXPECT_TRUE(GetSlotSuccess);
}

TEST_F(MachineTest, StoreIntoAnExistingSlotChangesOnlyItsValue) {
  Ref frame = MakeFrame({{"a", Int(1)}, {"b", Int(2)}});
  Ref map = RefToObject(frame)->classWord;
  Ref b = Sym("b");
  // An unchanged NextFree shows that the store allocated nothing: no new map and no larger frame.
  // The lookups in between use names that already exist, so interning them adds nothing either.
  uint8_t* next = NextFree;
  SetSlot(frame, b, Int(20));
  EXPECT_EQ(GetSlot(frame, b), Int(20));
  EXPECT_EQ(GetSlot(frame, Sym("a")), Int(1));
  EXPECT_EQ(RefToObject(frame)->classWord, map);
  EXPECT_EQ(NextFree, next);
}

// Two frames are made over one map object. Adding a slot must give the first frame a map of its
// own, since extending the shared one would name a slot that the second frame does not have.
TEST_F(MachineTest, AddingASlotCopiesTheMapAndLeavesSharersAlone) {
  Ref a = Sym("a"), b = Sym("b"), extra = Sym("extra");
  Ref map = Map(NILREF, {"a", "b"});
  // Values go on the stack in slot order with the map on top, which is the order InsMakeFrame
  // expects.
  PushRef(Int(1));
  PushRef(Int(2));
  PushRef(map);
  InsMakeFrame(2);
  PushRef(Int(3));
  PushRef(Int(4));
  PushRef(map);
  InsMakeFrame(2);
  // The second frame was pushed last and so comes off first.
  Ref f2 = PopRef();
  Ref f1 = PopRef();
  ASSERT_EQ(RefToObject(f1)->classWord, RefToObject(f2)->classWord);

  SetSlot(f1, extra, Int(9));
  Ref newMap = RefToObject(f1)->classWord;
  EXPECT_NE(newMap, map);
  ASSERT_TRUE(IsArray(newMap));
  // Four elements: the supermap, "a", "b" and the new tag. The tag is at element 3 of the map and
  // its value at slot 2 of the frame, one less because of the supermap element.
  EXPECT_EQ(GetNumSlots(RefToObject(newMap)), 4u);
  EXPECT_EQ(GetArrayElement(newMap, 0), NILREF);
  EXPECT_EQ(GetArrayElement(newMap, 3), extra);
  EXPECT_EQ(RefToObject(newMap)->classWord, IntegerToRef(2));
  EXPECT_EQ(GetNumSlots(RefToObject(f1)), 3u);
  EXPECT_EQ(GetArrayElement(f1, 2), Int(9));
  EXPECT_EQ(GetSlot(f1, a), Int(1));
  EXPECT_EQ(GetSlot(f1, b), Int(2));
  EXPECT_EQ(GetSlot(f1, extra), Int(9));
  // The other frame and the old map are as they were.
  EXPECT_EQ(RefToObject(f2)->classWord, map);
  EXPECT_EQ(GetNumSlots(RefToObject(map)), 3u);
  GetSlot(f2, extra);
  EXPECT_FALSE(GetSlotSuccess);
  // Still found at slot 1 of the second frame through the old map, with that frame's own value.
  EXPECT_EQ(GetSlot(f2, b), Int(4));
}

// With a supermap, just the frame's own map is replaced. The supermap names slots 0 and 1 and the
// own map slot 2, so a tag appended to the own map names slot 3, which is where the new value
// goes.
TEST_F(MachineTest, AddingASlotUnderASupermapAppendsToTheOwnMap) {
  Ref super = Map(NILREF, {"a", "b"});
  Ref frame = RawFrame(Map(super, {"c"}), {Int(1), Int(2), Int(3)});
  Ref d = Sym("d");
  Ref oldMap = RefToObject(frame)->classWord;
  // The stack is a collector root, so the frame's Ref is read back from it after the store instead
  // of trusting the local.
  PushRef(frame);
  SetSlot(frame, d, Int(4));
  frame = PopRef();
  Ref map = RefToObject(frame)->classWord;
  EXPECT_NE(map, oldMap);
  EXPECT_EQ(GetArrayElement(map, 0), super);
  EXPECT_EQ(GetNumSlots(RefToObject(map)), 3u);
  EXPECT_TRUE(SymbolsMatch(GetArrayElement(map, 1), Sym("c")));
  EXPECT_TRUE(SymbolsMatch(GetArrayElement(map, 2), Sym("d")));
  EXPECT_EQ(GetNumSlots(RefToObject(frame)), 4u);
  // The old map and the supermap are as they were.
  EXPECT_EQ(GetNumSlots(RefToObject(oldMap)), 2u);
  EXPECT_EQ(GetNumSlots(RefToObject(super)), 3u);
  const char* names[] = {"a", "b", "c", "d"};
  // All four names still reach their slots, and slot i holds i + 1. This would fail if the new tag
  // had been put in the supermap or the value anywhere but at the end.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(GetSlot(frame, Sym(names[i])), Int(i + 1)) << names[i];
    EXPECT_EQ(GetArrayElement(frame, i), Int(i + 1));
  }
}

TEST(SetSlot, AddingASlotKeepsFrameNameAndValueAcrossACollection) {
  StartMachine(516, false);  // not a multiple of 8: fewer than 8 bytes can stay free
  NewBinary(4, 0);  // dead: everything after it moves down 16 bytes
  Ref frame = MakeFrame({{"a", Int(1)}});
  PushRef(frame);  // the test's own copy; SetSlot must keep its own
  Ref name = Intern("added");
  // Neither the name nor the value is pushed, so SetSlot itself has to keep both Refs up to date
  // when the collector moves their objects.
  Ref value = NewBinary(4, 0x42);
  FillHeapLeaving(4);
  CfgFlags = 1;
  // The collector's report is captured to prove that a collection ran inside this call. Without
  // that check the test could pass with nothing having moved.
  testing::internal::CaptureStderr();
  SetSlot(RefStack[0], name, value);  // growing by 8 bytes collects
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("*** GCEntryPoint: before 4\n"), std::string::npos) << report;
  frame = PopRef();
  ASSERT_TRUE(IsFrame(frame));
  EXPECT_EQ(GetSlot(frame, Intern("a")), Int(1));
  Ref v = GetSlot(frame, Intern("added"));
  ASSERT_TRUE(GetSlotSuccess);
  ASSERT_TRUE(IsBinary(v));
  // The local still holds the address from before the collection, so it serves for a comparison of
  // addresses and must not be dereferenced. A lower address means that the slot received the
  // updated Ref.
  EXPECT_LT(RefToPointer(v), RefToPointer(value));
  EXPECT_EQ(ObjectPayload(RefToObject(v))[0], 0x42);
  EXPECT_EQ(GetNumSlots(RefToObject(frame)), 2u);
}

// Elements are counted from 0, and a frame's slots can be reached the same way: element 1 of the
// frame is the slot "b".
TEST_F(MachineTest, ElementAccessByPosition) {
  Ref array = NewArray({Int(1), Int(2), Int(3)});
  SetArrayElement(array, 1, Int(20));
  EXPECT_EQ(GetArrayElement(array, 0), Int(1));
  EXPECT_EQ(GetArrayElement(array, 1), Int(20));
  Ref frame = MakeFrame({{"a", Int(1)}, {"b", Int(2)}});
  SetArrayElement(frame, 1, Int(5));
  EXPECT_EQ(GetSlot(frame, Sym("b")), Int(5));
}

TEST_F(MachineTest, PathStoreGoesToSlotsOrElements) {
  // Made before the frame, so that adding a slot to the frame moves none.
  Ref a = Sym("a"), b = Sym("b");
  Ref array = NewArray({Int(0), Int(0)});
  Ref frame = MakeFrame({{"a", Int(1)}});
  // The key decides the kind of store. A symbol on a frame overwrites "a" and adds the missing
  // "b", while an integer on an array replaces an element, which has to exist already.
  SetSlotOrArrayElement(frame, a, Int(7));
  SetSlotOrArrayElement(frame, b, Int(8));
  SetSlotOrArrayElement(array, Int(1), Int(9));
  EXPECT_EQ(GetSlot(frame, a), Int(7));
  EXPECT_EQ(GetSlot(frame, b), Int(8));
  EXPECT_EQ(GetArrayElement(array, 1), Int(9));
  EXPECT_EQ(GetArrayElement(array, 0), Int(0));

  const char* mismatch = "SetSlotOrArrayElement: expected array & integer or frame & symbol";
  // Array with symbol, frame with integer, then two targets that are neither array nor frame, one
  // of them not even a pointer.
  EXPECT_FATAL_REPORT(SetSlotOrArrayElement(array, a, Int(1)), mismatch);
  EXPECT_FATAL_REPORT(SetSlotOrArrayElement(frame, Int(0), Int(1)), mismatch);
  EXPECT_FATAL_REPORT(SetSlotOrArrayElement(NewBinary(8, 0), Int(0), Int(1)), mismatch);
  EXPECT_FATAL_REPORT(SetSlotOrArrayElement(Int(3), Int(0), Int(1)), mismatch);
  // The array has two elements, so 2 is the first index past the end. Arrays do not grow on a
  // store, unlike frames.
  for (int32_t index : {2, -1, 1 << 20})
    EXPECT_FATAL_REPORT(SetSlotOrArrayElement(array, Int(index), Int(1)),
                        "SetSlotOrArrayElement: index out of bounds")
        << index;
}

TEST_F(MachineTest, PackageObjectsRefuseEveryStore) {
  pkgformat::Package pkg;
  pkgformat::ObjectId part = pkg.AddFrame({{"a", pkgformat::Value::Int(1)}});
  pkgformat::ObjectId array = pkg.AddArray(pkgformat::Value::Nil(), {pkgformat::Value::Int(0)});
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<Ref> objs = LoadTestPackage(pkg);
  ASSERT_FALSE(objs.empty());
  Ref frame = objs[part], arr = objs[array];
  // "a" is a slot of the package frame and "z" is not, so both overwriting and adding are tried.
  Ref a = Sym("a"), z = Sym("z");
  // A magic pointer is refused as read-only too, before anything tries to treat it as a frame.
  Ref magic = 0x7;
  EXPECT_FATAL_REPORT(SetSlot(frame, a, Int(2)), "SetSlot: read-only");
  EXPECT_FATAL_REPORT(SetSlot(frame, z, Int(2)), "SetSlot: read-only");
  EXPECT_FATAL_REPORT(SetSlot(magic, z, Int(2)), "SetSlot: read-only");
  EXPECT_FATAL_REPORT(SetArrayElement(arr, 0, Int(2)), "SetArrayElement: read-only");
  EXPECT_FATAL_REPORT(SetArrayElement(frame, 0, Int(2)), "SetArrayElement: read-only");
  // The read-only test comes before the kinds of object and key are looked at.
  for (Ref key : {a, Int(0), NILREF}) {
    EXPECT_FATAL_REPORT(SetSlotOrArrayElement(frame, key, Int(2)), "SetSlotOrArrayElement: read-only");
    EXPECT_FATAL_REPORT(SetSlotOrArrayElement(arr, key, Int(2)), "SetSlotOrArrayElement: read-only");
    EXPECT_FATAL_REPORT(SetSlotOrArrayElement(magic, key, Int(2)), "SetSlotOrArrayElement: read-only");
  }
  // The refused stores left the package's value as it was.
  EXPECT_EQ(GetSlot(frame, a), Int(1));
}

TEST_F(MachineTest, HeapFrameWithAPackageMapStoresWithoutTouchingTheMap) {
  pkgformat::Package pkg;
  pkgformat::ObjectId part = pkg.AddFrame({{"a", pkgformat::Value::Int(1)}, {"b", pkgformat::Value::Int(2)}});
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<Ref> objs = LoadTestPackage(pkg);
  ASSERT_FALSE(objs.empty());
  Ref b = Sym("b");
  // The clone is a writable heap frame, but its class word still refers to the map inside the
  // package.
  Ref frame = Clone(objs[part]);
  Ref pkgMap = RefToObject(frame)->classWord;
  ASSERT_TRUE(IsReadOnly(pkgMap));
  // Storing into an existing slot writes to the frame alone, so a read-only map is no obstacle.
  // The package frame that was cloned keeps its 2.
  SetSlot(frame, b, Int(20));
  EXPECT_EQ(RefToObject(frame)->classWord, pkgMap);
  EXPECT_EQ(GetSlot(frame, b), Int(20));
  EXPECT_EQ(GetSlot(objs[part], b), Int(2));
}

TEST_F(MachineTest, MakeArrayFromElementsOnTheStack) {
  Ref cls = Sym("things");
  // Elements are pushed first to last and the class goes on top. The first one pushed becomes
  // element 0.
  PushRef(Int(1));
  PushRef(Int(2));
  PushRef(Int(3));
  PushRef(cls);
  InsMakeArray(3);
  ASSERT_EQ(RefSP, 0);
  Ref array = PopRef();
  ASSERT_TRUE(IsArray(array));
  EXPECT_EQ(GetNumSlots(RefToObject(array)), 3u);
  EXPECT_EQ(RefToObject(array)->classWord, cls);
  for (int i = 0; i < 3; i++) EXPECT_EQ(GetArrayElement(array, i), Int(i + 1));

  // With a count of 0 the class is the one operand, and the result is an empty array that still
  // carries it.
  PushRef(cls);
  InsMakeArray(0);
  Ref empty = PopRef();
  EXPECT_EQ(GetNumSlots(RefToObject(empty)), 0u);
  EXPECT_EQ(RefToObject(empty)->classWord, cls);
  EXPECT_EQ(RefSP, -1);
}

// The operand 0xFFFF is not a count: it makes InsMakeArray take the size from the stack, below the
// class. Size 0 is valid and gives an empty array.
TEST_F(MachineTest, MakeArrayOfAGivenSizeHoldsNils) {
  for (int32_t n : {3, 0}) {
    Ref cls = Sym("sized");
    PushRef(Int(n));
    PushRef(cls);
    InsMakeArray(0xFFFF);
    ASSERT_EQ(RefSP, 0);
    Ref array = PopRef();
    ASSERT_TRUE(IsArray(array));
    EXPECT_EQ(GetNumSlots(RefToObject(array)), uint32_t(n));
    EXPECT_EQ(RefToObject(array)->classWord, cls);
    for (int i = 0; i < n; i++) EXPECT_EQ(GetArrayElement(array, i), NILREF);
  }
}

TEST_F(MachineTest, MakeArrayRefusesABadSizeOrAShortStack) {
  // Two negative integers, two Refs that are not integers (nil and the character '3'), and 1 <<
  // 28, which is non-negative but refused with the same report.
  for (Ref size : {Int(-1), Int(-536870912), NILREF, CharacterToRef('3'), Int(1 << 28)}) {
    PushRef(size);
    PushRef(NILREF);
    EXPECT_FATAL_REPORT(InsMakeArray(0xFFFF), "InsMakeArray: size must be a non-negative integer")
        << std::hex << size;
    // Drops whatever the refused call left, so that the next size starts on an empty stack.
    RefSP = -1;
  }
  // A count of 2 needs three Refs, two elements and the class, but two are pushed, so the last pop
  // finds the stack empty.
  PushRef(Int(1));
  PushRef(NILREF);
  EXPECT_FATAL_REPORT(InsMakeArray(2), "PopRef: Ref stack underflow");
}

TEST(InsMakeArray, ElementsAndClassFollowACollection) {
  StartMachine(256, false);
  NewBinary(4, 0);  // dead
  // Placed right after the dead object, so once that is collected this binary slides down to the
  // very start of the heap. The exact address check below relies on it.
  Ref element = NewBinary(4, 0x31);
  Ref cls = Intern("cls");
  PushRef(element);
  PushRef(cls);
  FillHeapLeaving(16);
  InsMakeArray(1);  // 16 bytes: would end at the heap's end, so it collects
  Ref array = PopRef();
  // Reading through the new array shows that it holds the Ref from after the move. The locals for
  // the element and the class are stale by now.
  Ref e = GetArrayElement(array, 0);
  ASSERT_TRUE(IsBinary(e));
  EXPECT_EQ(RefToPointer(e), Heap);
  EXPECT_EQ(ObjectPayload(RefToObject(e))[0], 0x31);
  EXPECT_TRUE(SymbolMatchesString(RefToObject(array)->classWord, "cls"));
}

TEST_F(MachineTest, MakeFrameTakesValuesAndMapFromTheStack) {
  Ref map = Map(NILREF, {"x", "y"});
  PushRef(Int(1));
  PushRef(Int(2));
  PushRef(map);
  InsMakeFrame(2);
  ASSERT_EQ(RefSP, 0);
  Ref frame = PopRef();
  ASSERT_TRUE(IsFrame(frame));
  // The frame uses the map it was given, not a copy, which is how several frames come to share
  // one.
  EXPECT_EQ(RefToObject(frame)->classWord, map);
  EXPECT_EQ(GetSlot(frame, Sym("x")), Int(1));
  EXPECT_EQ(GetSlot(frame, Sym("y")), Int(2));
}

TEST_F(MachineTest, MakeFrameRefusesAMapOfAnotherSize) {
  const char* report = "InsMakeFrame: frame map larger than frame; not implemented";
  // Three tags and one tag are both refused for a frame of two slots, with the same report
  // although its text mentions the larger case alone.
  for (auto names : {std::vector<const char*>{"a", "b", "c"}, std::vector<const char*>{"a"}}) {
    Ref map = Map(NILREF, names);
    PushRef(Int(1));
    PushRef(Int(2));
    PushRef(map);
    EXPECT_FATAL_REPORT(InsMakeFrame(2), report) << names.size();
    RefSP = -1;
  }
  // A supermap with tags would name slots the new frame does not have.
  PushRef(Int(1));
  // The own map has one tag, which would fit one slot, but the supermap adds another. The count
  // has to cover the whole chain: two tags for one slot.
  PushRef(Map(Map(NILREF, {"a"}), {"b"}));
  EXPECT_FATAL_REPORT(InsMakeFrame(1), report);
  RefSP = -1;
  // Nil and an integer are not arrays, and an empty array lacks the supermap element that every
  // map needs. The count of 0 means that no values have to be pushed.
  for (Ref notAMap : {NILREF, Int(2), NewArray({})}) {
    PushRef(notAMap);
    EXPECT_FATAL_REPORT(InsMakeFrame(0), "InsMakeFrame: frame map is not a map");
    RefSP = -1;
  }
}

TEST(SetUpGlobalsFrame, MakesTheGlobalsAndTheEmptyFunctionsFrame) {
  StartMachine(1 << 12, false);
  // Dirties one parameter word, so the nil check below shows that the setup clears it and does not
  // merely find it clear.
  IgfnPar[1] = TRUEREF;
  SetUpGlobalsFrame();
  EXPECT_EQ(RefSP, -1);
  for (Ref r : IgfnPar) EXPECT_EQ(r, NILREF);
  ASSERT_TRUE(IsFrame(GlobalsRef));
  ASSERT_TRUE(IsFrame(FunctionsRef));
  EXPECT_EQ(GetNumSlots(RefToObject(GlobalsRef)), 3u);
  EXPECT_EQ(GetSlot(GlobalsRef, Intern("functions")), FunctionsRef);
  // The slot "vars" refers to the globals frame itself, so code that walks this structure
  // recursively meets a cycle.
  EXPECT_EQ(GetSlot(GlobalsRef, Intern("vars")), GlobalsRef);
  EXPECT_EQ(GetSlot(GlobalsRef, Intern("printDepth")), IntegerToRef(0));
  Ref map = RefToObject(GlobalsRef)->classWord;
  ASSERT_TRUE(IsArray(map));
  EXPECT_EQ(GetNumSlots(RefToObject(map)), 4u);
  EXPECT_EQ(RefToObject(map)->classWord, IntegerToRef(2));
  EXPECT_EQ(GetArrayElement(map, 0), NILREF);
  const char* names[] = {"functions", "vars", "printDepth"};
  for (int i = 0; i < 3; i++) EXPECT_STREQ(SymbolName(GetArrayElement(map, i + 1)), names[i]);

  // A frame without slots still needs a map: an array of one element, the nil supermap.
  EXPECT_EQ(GetNumSlots(RefToObject(FunctionsRef)), 0u);
  Ref fmap = RefToObject(FunctionsRef)->classWord;
  ASSERT_TRUE(IsArray(fmap));
  EXPECT_EQ(GetNumSlots(RefToObject(fmap)), 1u);
  EXPECT_EQ(GetArrayElement(fmap, 0), NILREF);
  EXPECT_EQ(RefToObject(fmap)->classWord, IntegerToRef(2));
  // The first objects of the heap: two maps, two frames, three symbols.
  EXPECT_EQ(NextFree, Heap + 176);
  EXPECT_EQ(RefToPointer(RefToObject(FunctionsRef)->classWord), Heap);
}

TEST(SetUpGlobalsFrame, NeedsMoreThan176Bytes) {
  // The setup takes 176 bytes, so 177 leaves one free. A heap of exactly 176 fails, because an
  // object that would end right at the heap's end counts as not fitting.
  StartMachine(177, true);
  EXPECT_EQ(AvailableHeap(), 1u);
  EXPECT_FATAL_REPORT(StartMachine(176, true), "AllocateObject: GC done, still not enough memory");
}

TEST_F(MachineTest, MalformedMapChainsEndTheRun) {
  // No map in these cases has the tag "a", so the search cannot stop early at a match and has to
  // meet the broken part.
  Ref name = Sym("a");
  struct { const char* what; Ref frame; const char* report; } cases[] = {
      {"map is nil", RawFrame(NILREF, {Int(1)}), "GetSlot: malformed frame map"},
      {"map is an integer", RawFrame(Int(5), {}), "GetSlot: malformed frame map"},
      {"map without a supermap element", RawFrame(NewArray({}), {}), "GetSlot: malformed frame map"},
      {"supermap is a binary", RawFrame(Map(NewBinary(4, 0), {"b"}), {Int(1)}), "GetSlot: malformed frame map"},
      {"chain names more slots than the frame has", RawFrame(Map(Map(NILREF, {"x"}), {"b"}), {Int(1)}),
       "GetSlot: frame map larger than frame"},
      {"own map names more slots", RawFrame(Map(NILREF, {"b", "c"}), {Int(1)}),
       "GetSlot: frame map larger than frame"},
  };
  for (auto& c : cases) {
    EXPECT_FATAL_REPORT(GetSlot(c.frame, name), c.report) << c.what;
    // The same report, with GetSlot's name in it, comes out of SetSlot as well: the store runs
    // into the same map checks before it writes or adds anything.
    EXPECT_FATAL_REPORT(SetSlot(c.frame, name, Int(1)), c.report) << c.what;
  }
  // An array cannot contain itself when it is made, so its supermap element is patched afterwards.
  // Following that chain blindly would not end, and it has to be reported as malformed.
  Ref cyclic = NewArray({NILREF}, IntegerToRef(2));
  ObjectSlots(RefToObject(cyclic))[0] = cyclic;
  EXPECT_FATAL_REPORT(GetSlot(RawFrame(cyclic, {}), name), "GetSlot: malformed frame map");
  EXPECT_FATAL_REPORT(GetSlot(NewArray({}), name), "GetSlot: object is not a frame");
  EXPECT_FATAL_REPORT(GetSlot(Int(1), name), "GetSlot: object is not a frame");
}
