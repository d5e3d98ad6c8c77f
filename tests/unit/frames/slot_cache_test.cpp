// Slot lookups through the lookup cache and the indexes of large chains
// against the plain search along the map chain, written out here: frames
// whose heap maps (small and large, one map or a map with a supermap) are
// changed at random between lookups, through every way a program changes
// an array: an element store, a growth, a shrink, a class change,
// ReplaceObject and a collection that moves them; and chains that die,
// with new ones sliding into their places. Each name is also read and
// stored at a place of its own (the walks remembered by get-path and
// set-path), which must agree whenever they answer.
#include <random>
#include "interp/paths.h"
#include "machine_fixture.h"
#include "prims/fqfn.h"

namespace {
// The search as the frame format defines it: the tags of the frame's own
// map from element 1 up, then its supermap's; the first equal name names
// slot N - (tags so far) + j - 1. -1 when no tag matches.
int32_t PlainSearch(Ref frame, Ref name) {
  int64_t base = GetNumSlots(RefToObject(frame));
  for (Ref map = RefToObject(frame)->classWord; map != NILREF; map = GetArrayElement(map, 0)) {
    int64_t k = int64_t(GetNumSlots(RefToObject(map))) - 1;
    base -= k;
    for (int64_t j = 1; j <= k; j++)
      if (SymbolsMatch(GetArrayElement(map, int32_t(j)), name)) return int32_t(base + j - 1);
  }
  return -1;
}

void SetClassOf(Ref obj, Ref cls) {
  PushRef(obj);
  PushRef(cls);
  PushRef(FqfnSetClass());
}

struct ChainShape {
  const char* what;
  uint32_t ownTags, superTags;
};
const ChainShape kShapes[] = {
    {"one small map", 6, 0},
    {"one large map (indexed)", 60, 0},
    {"a large map over a small supermap", 40, 5},
    {"a small map over a large supermap", 5, 40},
};

// The places of the path reads and stores of each name.
char ReadPlaces[80], StorePlaces[80];

TEST(SlotCache, AgreesWithThePlainSearchWhateverChangesTheMaps) {
  for (const ChainShape& shape : kShapes) {
    SCOPED_TRACE(shape.what);
    StartMachine(1 << 20, true, true);
    std::mt19937 random(7);
    // Names n0..n79; the maps take them from the first 70, so some names
    // are never there and many are there twice.
    std::vector<Ref> names;
    PushRef(NewArray(std::vector<Ref>(80, NILREF)));  // keeps the names
    for (int i = 0; i < 80; i++) {
      Ref sym = Intern(("n" + std::to_string(i)).c_str());
      SetArrayElement(RefStack[RefSP], i, sym);
    }
    auto name = [&](int i) { return GetArrayElement(RefStack[0], i); };
    auto randomTag = [&] { return name(int(random() % 70)); };
    uint32_t slots = shape.ownTags + shape.superTags;
    Ref super = NILREF;
    if (shape.superTags) {
      std::vector<Ref> tags{NILREF};
      for (uint32_t j = 0; j < shape.superTags; j++) tags.push_back(randomTag());
      super = NewArray(tags);
    }
    PushRef(super);
    std::vector<Ref> own{super};
    for (uint32_t j = 0; j < shape.ownTags; j++) own.push_back(randomTag());
    PushRef(NewArray(own));
    std::vector<Ref> values;
    for (uint32_t i = 0; i < slots; i++) values.push_back(IntegerToRef(int32_t(i)));
    ObjHeader* f = RefToObject(NewSlotted(kFrameFlags, values, RefStack[RefSP]));
    PushRef(PointerToRef(f));  // stack: names, supermap, map, frame
    // A chain of the same shape and other tags, made after the first: once
    // the first and the garbage between die, a collection slides the new
    // maps to the very places of the old ones.
    auto replaceChain = [&] {
      // (each array is filled from the stack, where a collection finds it)
      PushRef(NILREF);
      if (shape.superTags) {
        RefStack[RefSP] = NewArray(std::vector<Ref>(shape.superTags + 1, NILREF));
        for (uint32_t j = 1; j <= shape.superTags; j++) SetArrayElement(RefStack[RefSP], int32_t(j), randomTag());
      }
      PushRef(NewArray(std::vector<Ref>(shape.ownTags + 1, NILREF)));
      SetArrayElement(RefStack[RefSP], 0, RefStack[RefSP - 1]);
      for (uint32_t j = 1; j <= shape.ownTags; j++) SetArrayElement(RefStack[RefSP], int32_t(j), randomTag());
      // (the map goes in once the frame is made: making it may collect)
      Ref frame = NewSlotted(kFrameFlags, values);
      RefToObject(frame)->classWord = RefStack[RefSP];
      RefStack[3] = frame;
      RefStack[2] = PopRef();
      RefStack[1] = PopRef();
      GCEntryPoint();
    };
    for (int step = 0; step < 4000; step++) {
      InternKnown(ProtoSymbol);  // (a collection frees it) so that a path read interns nothing
      Ref frame = RefStack[3];
      for (int look = 0; look < 3; look++) {
        int at = int(random() % 80);
        Ref n = name(at);
        int32_t expected = PlainSearch(frame, n);
        // (the frame has no _proto: a name it lacks is nil)
        auto pathRead = [&] {
          Ref pv = IntegerToRef(-1);
          if (!CachedGetPath(frame, n, false, RefSP, &pv, SiteCacheEntry(&ReadPlaces[at]))) return false;
          EXPECT_EQ(GetSlotSuccess, expected >= 0) << "step " << step;
          EXPECT_EQ(pv, expected >= 0 ? IntegerToRef(expected) : NILREF) << "step " << step;
          return true;
        };
        auto pathStore = [&] {
          Ref* slot = SetPathSlot(frame, n, SiteCacheEntry(&StorePlaces[at]));
          if (!slot) return false;
          EXPECT_GE(expected, 0) << "step " << step;
          EXPECT_EQ(slot, &ObjectSlots(RefToObject(frame))[expected]) << "step " << step;
          return true;
        };
        pathRead();
        pathStore();
        Ref v = GetSlot(frame, n);
        ASSERT_EQ(GetSlotSuccess, expected >= 0) << "step " << step;
        if (expected >= 0) {
          ASSERT_EQ(v, IntegerToRef(expected)) << "step " << step;
        }
        // With both names of the walk in the cache, the read answers, and
        // so does the store of a name the frame has.
        GetSlot(frame, ProtoSymbol.sym);
        ASSERT_TRUE(pathRead()) << "step " << step;
        ASSERT_EQ(pathStore(), expected >= 0) << "step " << step;
        ASSERT_FALSE(HasFailure()) << "step " << step;
      }
      // A change of one of the maps that keeps the chain naming as many
      // slots as the frame has.
      Ref target = shape.superTags && random() % 2 ? RefStack[1] : RefStack[2];
      uint32_t tags = GetNumSlots(RefToObject(target)) - 1;
      switch (random() % 7) {
        case 0:
        case 1:
          if (tags) SetArrayElement(target, int32_t(1 + random() % tags), randomTag());
          break;
        case 2:
          // The last tag replaced through a shrink and a growth, the new
          // element written directly as add-array-slot writes it.
          if (tags) {
            PushRef(target);
            ResizeObject(RefToObject(target), int32_t(tags * 4));
            ResizeObject(RefToObject(RefStack[RefSP]), int32_t((tags + 1) * 4));
            ObjectSlots(RefToObject(PopRef()))[tags] = randomTag();
          }
          break;
        case 3:
          SetClassOf(target, name(int(random() % 80)));
          RefSP--;
          break;
        case 4: {
          // Every word equal to one name becomes another; the array of
          // names gets its name back.
          int at = int(random() % 70);
          Ref from = name(at), to = name(int(random() % 80));
          if (from == to) break;
          ReplaceRef(from, to);
          SetArrayElement(RefStack[0], at, from);
          break;
        }
        case 5:
          NewBinary(uint32_t(random() % 200), 0);  // garbage
          if (random() % 4 == 0) GCEntryPoint();
          break;
        case 6:
          replaceChain();
          break;
      }
      ASSERT_EQ(RefSP, 3);

    }
  }
}
}  // namespace
