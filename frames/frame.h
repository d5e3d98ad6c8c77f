// Frames, arrays and slot access.
//
// A frame's class word is its map: an array whose element 0 is the
// supermap (or nil) and whose elements 1..k are the tags naming the frame's
// last k slots; the supermap names the slots before those. A well-formed
// chain names exactly the frame's slots; chains that do not are refused
// with a fatal report rather than read outside the frame.
#pragma once
#include "memory/heap.h"
#include "memory/ref.h"
#include "memory/symbol.h"

extern Ref GlobalsRef;
extern Ref FunctionsRef;
extern bool GetSlotSuccess;

// The slot index of name in frame (-1: none). Never allocates; refuses a
// malformed map chain.
int32_t FindSlot(Ref frame, Ref name);
// Never allocates. Sets GetSlotSuccess. Costs O(1) on average when the
// frame's map chain was searched for the name before and has not changed.
inline Ref GetSlot(Ref frame, Ref name);
Ref GetSlotSearched(Ref frame, Ref name);
// May collect (only when it adds a slot).
void SetSlot(Ref frame, Ref name, Ref value);
// While SetSlot adds a slot, the frame has one slot more than its map names
// until the longer map is made, and making it may fail for want of memory.
// Meanwhile this is the index of the frame on the reference stack (else
// -1), so that a program that goes on after the fatal error can take the
// slot away again (ResetAfterFatalError).
extern int32_t SlotBeingAdded;
void SetArrayElement(Ref obj, int32_t index, Ref value);
// May collect.
void SetSlotOrArrayElement(Ref obj, Ref key, Ref value);
// May collect. Inputs on the reference stack; pushes the new object.
void InsMakeArray(uint32_t b);
void InsMakeFrame(uint32_t b);
// May collect. Pushes a new empty frame (map: supermap nil, class 2).
void MakeEmptyFrame();
void SetUpGlobalsFrame();
// The slot lookup cache remembers, for a map and a name, where the search
// along the map chain ended. Entries whose chain lies wholly in packages
// hold for the whole run; the others hold until SlotCacheDrop, which runs
// whenever heap objects move (a collection, a resize that moves objects,
// ReplaceObject) and whenever an array that a cached search read as a map
// is written, resized or reclassed: every store into an existing array goes
// through SetArrayElement or calls NoteArrayWrite first.
extern uint32_t SlotCacheEpoch;
void SlotCacheDrop();
// Forgets every entry, those of package maps too (a new heap or package).
void SlotCacheReset();
// Counts the resets: what is remembered from cache entries elsewhere holds
// only while it is unchanged.
extern uint32_t SlotCacheResets;
inline void NoteArrayWrite(ObjHeader* o) {
  if (o->reserved & kMapInCacheBit) SlotCacheDrop();
}

// Where the search for a name along a map chain ended, counted from the end
// of the frame: a frame of N slots has the slot at N - fromEnd (fromEnd -1:
// no such slot) when N is at least need, the tags of the chain up to the
// map where the search ended. A frame with fewer slots takes the full
// search, which refuses it.
struct SlotCacheEntry {
  Ref map;
  Ref name;
  uint32_t epoch;  // 0: the chain and the name are package objects
  int32_t need;
  int32_t fromEnd;
};
// Four ways per set: a frame of a thousand slots keeps all its names.
constexpr uint32_t kSlotCacheWays = 4;
constexpr uint32_t kSlotCacheSets = 1u << 14;
extern SlotCacheEntry SlotCache[kSlotCacheSets][kSlotCacheWays];
inline SlotCacheEntry* SlotCacheSet(Ref map, Ref name) {
  uint32_t h = map * 0x9E3779B1u ^ name * 0x85EBCA77u;
  return SlotCache[(h ^ (h >> 16)) & (kSlotCacheSets - 1)];
}
#ifdef VEL_FAST_CHECK
// Ends the run when the plain chain search does not give slot `fast`.
void CheckSlot(Ref frame, Ref name, int32_t fast);
#endif
constexpr int32_t kSlotNotCached = -2;
// Whether entry e answers for a frame of n slots whose map is map, and name.
[[gnu::always_inline]] inline bool SlotCacheEntryHolds(const SlotCacheEntry& e, Ref map, Ref name, int64_t n) {
  return e.map == map && e.name == name && (e.epoch == SlotCacheEpoch || e.epoch == 0) && n >= e.need;
}
// The entry that holds the answer for frame f (a frame) and name (a
// symbol), or null.
[[gnu::always_inline]] inline const SlotCacheEntry* SlotCacheFind(ObjHeader* f, Ref name) {
  Ref map = f->classWord;
  const SlotCacheEntry* set = SlotCacheSet(map, name);
  int64_t n = GetNumSlots(f);
  for (uint32_t w = 0; w < kSlotCacheWays; w++) {
    const SlotCacheEntry& e = set[w];
    if (SlotCacheEntryHolds(e, map, name, n)) return &e;
  }
  return nullptr;
}
// The slot index an entry gives in a frame of n slots, or -1.
inline int32_t SlotCacheIndex(const SlotCacheEntry* e, uint32_t n) {
  return e->fromEnd < 0 ? -1 : int32_t(n) - e->fromEnd;
}
// The index entry e gives for name in frame f, checked against the plain
// chain search in the check build.
[[gnu::always_inline]] inline int32_t SlotCacheAnswer(const SlotCacheEntry* e, ObjHeader* f, Ref name) {
  int32_t i = SlotCacheIndex(e, GetNumSlots(f));
#ifdef VEL_FAST_CHECK
  CheckSlot(PointerToRef(f), name, i);
#else
  (void)name;
#endif
  return i;
}
// The cached answer for frame f (a frame) and name (a symbol): its slot
// index, -1 for no such slot, or kSlotNotCached.
[[gnu::always_inline]] inline int32_t SlotCacheProbe(ObjHeader* f, Ref name) {
  const SlotCacheEntry* e = SlotCacheFind(f, name);
  return e ? SlotCacheAnswer(e, f, name) : kSlotNotCached;
}

inline Ref GetSlot(Ref frame, Ref name) {
  if (IsFrame(frame) && IsSymbol(name)) {
    ObjHeader* f = RefToObject(frame);
    int32_t i = SlotCacheProbe(f, name);
    if (i >= 0) {
      GetSlotSuccess = true;
      return ObjectSlots(f)[i];
    }
    if (i == -1) {
      GetSlotSuccess = false;
      return NILREF;
    }
  }
  return GetSlotSearched(frame, name);
}

// Answers remembered by the place that asks (an instruction of the loop).
// Each entry is a copy of an entry of the lookup cache and is tested as
// that one is (map, name, epoch, size), so it holds exactly while that
// entry would; the place only picks which copy to test. The place is known
// before the frame is read, so the test does not wait for a hash of the
// frame's map. SlotCacheReset forgets them with the cache.
constexpr uint32_t kSiteCacheSize = 1u << 12;
// The walk of a path step (a slot name looked up along _proto) last taken
// at a place, beside the copy SiteCacheEntry gives for it. Each step names
// a frame by its map and its size word (so its size and that it is a
// frame) and holds the answers the lookup cache gave for a frame of that
// map and size: for every frame but the last, where its _proto slot lies
// (the name being absent); for the last, where the name lies (index >= 0),
// or that the name is absent and so is _proto (-1), or that the name is
// absent and _proto lies at -index - 2, whose value must end the walk. The
// links are read afresh, so another frame of the same map and size gives
// its own slots. It holds while the cache entries it was made from would
// and SymbolEpoch is unchanged (so the name is still a symbol and `_proto`
// still known, so that the general walk would intern nothing): the record
// epoch, which changes with both, is compared, and an empty site (record
// 0) never holds.
constexpr int kPathSiteSteps = 3;
struct PathStep {
  Ref map;
  uint32_t sizeWord;
  int32_t index;
};
struct PathSite {
  Ref name;
  uint32_t epoch;     // SlotCacheEpoch when made; 0: empty
  uint32_t symEpoch;  // SymbolEpoch when made
  int32_t last;       // the index of the last step
  int32_t store;      // the slot of the name in the frame of step 0, or -1
  PathStep step[kPathSiteSteps];
  uint64_t record;    // RecordEpoch when made; 0: empty
};
#ifdef VEL_FAST_CHECK
// Ends the run when the site s, whose record epoch holds, was made under
// another lookup cache or symbol epoch.
void CheckPathEpochs(const PathSite* s);
// Ends the run when a step of the walk at s, taken from obj for name, is
// not what the plain chain search gives.
void CheckPathSite(const PathSite* s, Ref obj, Ref name);
#endif

// What a place remembers: the walk of a path step, and a copy of an entry
// of the lookup cache.
struct alignas(16) Site {
  PathSite path;
  SlotCacheEntry slot;
};
extern Site SiteCache[kSiteCacheSize];
inline Site* SiteCacheEntry(const void* place) {
  uintptr_t a = reinterpret_cast<uintptr_t>(place);
  return &SiteCache[(a ^ (a >> 12)) & (kSiteCacheSize - 1)];
}
// The slots a statement `f.a := f.b op f.c` reads and stores, remembered
// by the place of the statement: all three names lie in the frame itself,
// as the walks the path instructions would keep each give (PathSite with
// store >= 0), for a frame of one map and size word. It holds exactly while
// those walks would (the same record epoch, the same map and size word),
// and is made only from the lookup cache's answers, as they are; an empty
// one (record 0) never holds. SlotCacheReset forgets them with the cache.
constexpr uint32_t kStatementSiteCacheSize = 1u << 10;
struct alignas(16) StatementSite {
  Ref name[3];  // read, read, store
  uint32_t epoch;     // SlotCacheEpoch when made; 0: empty
  uint32_t symEpoch;  // SymbolEpoch when made
  Ref map;
  uint32_t sizeWord;
  int32_t index[3];
  uint64_t record;  // RecordEpoch when made; 0: empty
};
extern StatementSite StatementSiteCache[kStatementSiteCacheSize];
inline StatementSite* StatementSiteEntry(const void* place) {
  uintptr_t a = reinterpret_cast<uintptr_t>(place);
  return &StatementSiteCache[(a ^ (a >> 10)) & (kStatementSiteCacheSize - 1)];
}

// SlotCacheProbe (f, name), trying the copy at site first and keeping
// there the entry the cache gives.
[[gnu::always_inline]] inline int32_t SiteSlotProbe(SlotCacheEntry* site, ObjHeader* f, Ref name) {
  Ref map = f->classWord;
  int64_t n = GetNumSlots(f);
  const SlotCacheEntry* e = site;
  if (!SlotCacheEntryHolds(*site, map, name, n)) {
    e = SlotCacheFind(f, name);
    if (!e) return kSlotNotCached;
    *site = *e;
  }
  return SlotCacheAnswer(e, f, name);
}

// Largest chain of maps a slot search follows before it gives up on a
// cyclic or overlong chain.
constexpr int kMaxMapChain = 4096;

// The slot where set-path of name stores into frame, when frame is a
// frame of the heap, name a symbol, and the lookup cache (or the walk
// remembered at site) knows the frame has the slot; else null: nothing is
// done, SetSlot decides (a missing slot, a read-only frame, an answer the
// cache lacks).
[[gnu::cold]] Ref* SetPathSlotMissed(Ref frame, Ref name, PathSite* s);
[[gnu::always_inline]] inline Ref* SetPathSlot(Ref frame, Ref name, Site* site) {
  PathSite* s = &site->path;
  if (__builtin_expect(IsPointer(frame), 1)) {
    ObjHeader* f = RefToObject(frame);
    if (__builtin_expect(name == s->name && s->record == RecordEpoch && f->classWord == s->step[0].map &&
                             f->sizeWord == s->step[0].sizeWord && s->store >= 0 && IsHeapPtr(frame),
                         1)) {
#ifdef VEL_FAST_CHECK
      CheckPathEpochs(s);
      CheckSlot(frame, name, s->store);
#endif
      return &ObjectSlots(f)[s->store];
    }
  }
  return SetPathSlotMissed(frame, name, s);
}
