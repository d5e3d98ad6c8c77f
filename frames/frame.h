// Frames, arrays and slot access.
//
// A frame's class word is its map: an array whose element 0 is the
// supermap (or nil) and whose elements 1..k are the tags naming the frame's
// last k slots; the supermap names the slots before those. A well-formed
// chain names exactly the frame's slots; chains that do not are refused
// with a fatal report rather than read outside the frame.
#pragma once
#include "memory/ref.h"

extern Ref GlobalsRef;
extern Ref FunctionsRef;
extern bool GetSlotSuccess;

// Never allocates. Sets GetSlotSuccess. Costs O(1) on average when the
// frame's map chain was searched for the name before and has not changed.
inline Ref GetSlot(Ref frame, Ref name);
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
inline void NoteArrayWrite(ObjHeader* o) {
  if (o->reserved & kMapInCacheBit) SlotCacheDrop();
}

// Largest chain of maps a slot search follows before it gives up on a
// cyclic or overlong chain.
constexpr int kMaxMapChain = 4096;

// The lookup cache. An entry tells where the search for a name along a map
// chain ends, counted from the end of the frame: a frame of N slots has the
// slot at N - fromEnd (fromEnd -1: no such slot) when N is at least need,
// the tags of the chain up to the map where the search ended. A frame with
// fewer slots takes the full search, which refuses it.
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
// The search along the map chain must give the cache's answer.
void CheckSlot(Ref frame, Ref name, int32_t fast);
#endif

// The cache's answer for a frame and a name: true with the slot index in
// *index (-1: the frame has no such slot), false when the cache does not
// know. Changes nothing.
inline bool ProbeSlotCache(Ref frame, Ref name, int32_t* index) {
  ObjHeader* f = RefToObject(frame);
  Ref map = f->classWord;
  SlotCacheEntry* set = SlotCacheSet(map, name);
  int32_t n = int32_t(GetNumSlots(f));
  for (uint32_t w = 0; w < kSlotCacheWays; w++) {
    const SlotCacheEntry& e = set[w];
    if (e.map == map && e.name == name && (e.epoch == SlotCacheEpoch || e.epoch == 0) && n >= e.need) {
      *index = e.fromEnd < 0 ? -1 : n - e.fromEnd;
#ifdef VEL_FAST_CHECK
      CheckSlot(frame, name, *index);
#endif
      return true;
    }
  }
  return false;
}

// The slot index of name in frame, or -1; the cache first, then the search,
// whose outcome the cache keeps. A frame and a name that are not a frame
// and a symbol go to the search, which refuses what it cannot read.
int32_t FindSlotUncached(Ref frame, Ref name);
inline int32_t FindSlot(Ref frame, Ref name) {
  int32_t i;
  if (IsFrame(frame) && IsSymbol(name) && ProbeSlotCache(frame, name, &i)) return i;
  return FindSlotUncached(frame, name);
}

inline Ref GetSlot(Ref frame, Ref name) {
  int32_t i = FindSlot(frame, name);
  if (i < 0) {
    GetSlotSuccess = false;
    return NILREF;
  }
  GetSlotSuccess = true;
  return ObjectSlots(RefToObject(frame))[i];
}

// A store into an existing slot i of a frame of the heap: every such store
// (SetSlot's and the loop's set-path) goes through here.
inline void StoreSlot(Ref frame, int32_t i, Ref value) { ObjectSlots(RefToObject(frame))[i] = value; }

// SetSlot (frame, name, value) when the frame is in the heap, the name a
// symbol and the cache knows the frame has the slot: stores and returns
// true. False: nothing done, SetSlot decides (a missing slot, a read-only
// frame, an answer the cache lacks).
inline bool SetExistingSlotCached(Ref frame, Ref name, Ref value) {
  int32_t i;
  if (!IsFrame(frame) || !IsHeapPtr(frame) || !IsSymbol(name) || !ProbeSlotCache(frame, name, &i) || i < 0)
    return false;
  StoreSlot(frame, i, value);
  return true;
}
