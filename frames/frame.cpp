// Slot search along the map chain, slot and element stores, the make-array
// and make-frame bodies, and the globals and functions frames. Owns
// GlobalsRef, FunctionsRef and GetSlotSuccess.
#include "frames/frame.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "builtins/igfn.h"
#include "frames/chain_index.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"

Ref GlobalsRef = NILREF;
Ref FunctionsRef = NILREF;
bool GetSlotSuccess = false;
int32_t SlotBeingAdded = -1;

namespace {
uint32_t NextVictim = 0;

// The way a new outcome takes: one that holds nothing valid, else each in
// turn.
inline SlotCacheEntry* Victim(SlotCacheEntry* set, uint32_t epoch) {
  for (uint32_t w = 0; w < kSlotCacheWays; w++)
    if (set[w].map == 0 || (set[w].epoch != 0 && set[w].epoch != epoch)) return &set[w];
  return &set[NextVictim++ % kSlotCacheWays];
}
}  // namespace

SlotCacheEntry SlotCache[kSlotCacheSets][kSlotCacheWays];
uint32_t SlotCacheEpoch = 1;

void SlotCacheDrop() {
  RecordEpoch++;
  if (++SlotCacheEpoch == 0) SlotCacheReset();
}

uint32_t SlotCacheResets = 0;

Site SiteCache[kSiteCacheSize];
StatementSite StatementSiteCache[kStatementSiteCacheSize];

void SlotCacheReset() {
  SlotCacheResets++;
  RecordEpoch++;
  memset(SlotCache, 0, sizeof SlotCache);
  memset(SiteCache, 0, sizeof SiteCache);
  memset(StatementSiteCache, 0, sizeof StatementSiteCache);
  SlotCacheEpoch = 1;
  ChainIndexReset();
}

// The search along the map chain: the slot index of name in frame, or -1.
// A chain that is not made of arrays of symbols, or that names more slots
// than the frame has, ends the run: the machine never reads outside the
// frame for it. With fill, the outcome goes into the cache and the heap
// maps of the chain are marked as read by it.
static int32_t SearchMapChain(Ref frame, Ref name, SlotCacheEntry* fill) {
  if (!IsFrame(frame)) Crash("GetSlot: object is not a frame");
  ObjHeader* f = RefToObject(frame);
  int64_t n = GetNumSlots(f);
  int64_t base = n;
  Ref map = f->classWord;
  const Ref firstMap = map;
  const bool nameIsSymbol = IsSymbol(name);
  bool inHeap = IsHeapPtr(name);
  int32_t found = -1;
  for (int depth = 0;; depth++) {
    if (!IsArray(map) || GetNumSlots(RefToObject(map)) < 1 || depth > kMaxMapChain)
      Crash("GetSlot: malformed frame map");
    ObjHeader* m = RefToObject(map);
    if (fill && IsHeapPtr(map)) {
      inHeap = true;
      m->reserved |= kMapInCacheBit;
    }
    Ref* tags = ObjectSlots(m);
    int64_t k = int64_t(GetNumSlots(m)) - 1;
    base -= k;
    if (base < 0) Crash("GetSlot: frame map larger than frame");
    int64_t j = 1;
    for (; j <= k; j++) {
      Ref t = tags[j];
      if (!IsSymbol(t)) Crash("GetSlot: frame map tag is not a symbol");
      if (t == name || (nameIsSymbol && SymbolsMatch(t, name))) break;
    }
    if (j <= k) {
      found = int32_t(base + j - 1);
      break;
    }
    map = tags[0];
    if (map == NILREF) break;
  }
  if (fill) {
    fill->map = firstMap;
    fill->name = name;
    fill->epoch = inHeap ? SlotCacheEpoch : 0;
    fill->need = int32_t(n - base);
    fill->fromEnd = found < 0 ? -1 : int32_t(n - found);
  }
  return found;
}

#ifdef VEL_FAST_CHECK
void CheckSlot(Ref frame, Ref name, int32_t fast) {
  int32_t slow = SearchMapChain(frame, name, nullptr);
  if (slow != fast) {
    fprintf(stderr, "GetSlot: the lookup cache gives slot %d, the map chain %d\n", fast, slow);
    abort();
  }
}

void CheckPathEpochs(const PathSite* s) {
  if (s->epoch != SlotCacheEpoch || s->symEpoch != SymbolEpoch) {
    fprintf(stderr, "PathSite: the record epoch holds where the cache's or the symbols' epoch changed\n");
    abort();
  }
}

// A walk remembered at a place must give, at every step, what the plain
// chain search gives, while `_proto` is known.
void CheckPathSite(const PathSite* s, Ref obj, Ref name) {
  if (!ProtoSymbol.sym || ProtoSymbol.epoch != SymbolEpoch) {
    fputs("GetSlot: a remembered path walk holds while _proto is not known\n", stderr);
    abort();
  }
  CheckKnownSymbol(ProtoSymbol);
  Ref f = obj;
  for (int32_t k = 0; k <= s->last; k++) {
    int32_t i = s->step[k].index;
    if (k == s->last && i >= 0) {
      CheckSlot(f, name, i);
      return;
    }
    CheckSlot(f, name, -1);
    int32_t link = k < s->last ? i : i == -1 ? -1 : -i - 2;
    CheckSlot(f, ProtoSymbol.sym, link);
    if (link >= 0) f = ObjectSlots(RefToObject(f))[link];
  }
}
#endif

// The search when the cache does not hold the answer: the chain index of
// a large map, else the walk along the chain; either fills the cache.
static int32_t FindSlotMissed(Ref frame, Ref name) {
  ObjHeader* f = RefToObject(frame);
  Ref map = f->classWord;
  SlotCacheEntry* set = SlotCacheSet(map, name);
  int64_t n = GetNumSlots(f);
  SlotCacheEntry* victim = Victim(set, SlotCacheEpoch);
  ChainAnswer a;
  if (ChainIndexFind(map, name, &a) && n >= a.need) {
    *victim = {map, name, a.inHeap || IsHeapPtr(name) ? SlotCacheEpoch : 0, a.need, a.fromEnd};
    int32_t i = a.fromEnd < 0 ? -1 : int32_t(n - a.fromEnd);
#ifdef VEL_FAST_CHECK
    CheckSlot(frame, name, i);
#endif
    return i;
  }
  return SearchMapChain(frame, name, victim);
}

Ref* SetPathSlotMissed(Ref frame, Ref name, PathSite* s) {
  if (!IsFrame(frame) || !IsHeapPtr(frame) || !IsSymbol(name)) return nullptr;
  ObjHeader* f = RefToObject(frame);
  int32_t i = SlotCacheProbe(f, name);
  if (i < 0) return nullptr;
  // Remembered only while `_proto` is known, so that get-path can use the
  // walk too.
  if (ProtoSymbol.sym && ProtoSymbol.epoch == SymbolEpoch)
    *s = {name, SlotCacheEpoch, SymbolEpoch, 0, i, {{f->classWord, f->sizeWord, i}, {}, {}}, RecordEpoch};
  return &ObjectSlots(f)[i];
}

int32_t FindSlot(Ref frame, Ref name) {
  if (!IsFrame(frame) || !IsSymbol(name)) return SearchMapChain(frame, name, nullptr);
  int32_t i = SlotCacheProbe(RefToObject(frame), name);
  if (i != kSlotNotCached) return i;
  return FindSlotMissed(frame, name);
}

Ref GetSlotSearched(Ref frame, Ref name) {
  int32_t i = FindSlot(frame, name);
  if (i < 0) {
    GetSlotSuccess = false;
    return NILREF;
  }
  GetSlotSuccess = true;
  return ObjectSlots(RefToObject(frame))[i];
}

void SetArrayElement(Ref obj, int32_t index, Ref value) {
  if (IsReadOnly(obj)) Crash("SetArrayElement: read-only");
  NoteArrayWrite(RefToObject(obj));
  ObjectSlots(RefToObject(obj))[index] = value;
}

void SetSlot(Ref frame, Ref name, Ref value) {
  if (IsReadOnly(frame)) Crash("SetSlot: read-only");
  int32_t i = FindSlot(frame, name);
  if (i >= 0) {
    ObjectSlots(RefToObject(frame))[i] = value;
    return;
  }
  PushRef(frame);
  PushRef(name);
  PushRef(value);
  // Grow the frame by one slot and store the value in it.
  ObjHeader* f = RefToObject(RefStack[RefSP - 2]);
  uint32_t n = GetNumSlots(f);
  ResizeObject(f, int32_t((n + 1) * 4));
  f = RefToObject(RefStack[RefSP - 2]);
  ObjectSlots(f)[n] = RefStack[RefSP];
  SlotBeingAdded = RefSP - 2;
  // A copy of the frame's own map, one tag longer, names the new slot.
  Ref map = Clone(f->classWord);
  PushRef(map);
  ObjHeader* m = RefToObject(map);
  uint32_t k = GetNumSlots(m);
  ResizeObject(m, int32_t((k + 1) * 4));
  map = PopRef();
  ObjectSlots(RefToObject(map))[k] = RefStack[RefSP - 1];
  RefSP -= 3;
  RefToObject(RefStack[RefSP + 1])->classWord = map;
  SlotBeingAdded = -1;
}

void SetSlotOrArrayElement(Ref obj, Ref key, Ref value) {
  if (IsReadOnly(obj)) Crash("SetSlotOrArrayElement: read-only");
  if (IsFrame(obj) && IsSymbol(key)) {
    SetSlot(obj, key, value);
  } else if (IsArray(obj) && IsInteger(key)) {
    int32_t i = RefToInteger(key);
    if (i < 0 || uint32_t(i) >= GetNumSlots(RefToObject(obj)))
      Crash("SetSlotOrArrayElement: index out of bounds");
    SetArrayElement(obj, i, value);
  } else {
    Crash("SetSlotOrArrayElement: expected array & integer or frame & symbol");
  }
}

// Largest array an object can hold: the 24-bit size field.
constexpr int32_t kMaxArraySlots = kMaxPayload / 4;

// A new object that a failing instruction leaves behind holds only nil, so
// the heap stays walkable whatever happens after the report.
static void ClearNewObject(ObjHeader* o, uint32_t slots) {
  o->classWord = NILREF;
  Ref* s = ObjectSlots(o);
  for (uint32_t i = 0; i < slots; i++) s[i] = NILREF;
}

// An object whose class word is the symbol marker is read as a symbol
// (hash word and name) wherever a name is looked for; an array holds no
// such name, so the class may not be the marker.
static void RefuseSymbolClass(ObjHeader* a, uint32_t slots) {
  if (a->classWord == kSymbolClassMarker) {
    ClearNewObject(a, slots);
    Crash("InsMakeArray: can't make a symbol");
  }
}

// The class and the elements are popped only after the allocation, so that
// they are rewritten if it collects; a stack that is too short is found when
// they are popped.
void InsMakeArray(uint32_t b) {
  if (b == 0xFFFF) {
    RefStackSwap();
    Ref size = PopRef();
    if (!IsInteger(size) || RefToInteger(size) < 0 || RefToInteger(size) > kMaxArraySlots)
      Crash("InsMakeArray: size must be a non-negative integer");
    int32_t n = RefToInteger(size);
    ObjHeader* a = AllocateObject(n * 4, kArrayFlags);
    ClearNewObject(a, uint32_t(n));
    a->classWord = PopRef();
    RefuseSymbolClass(a, uint32_t(n));
    PushRef(PointerToRef(a));
    return;
  }
  ObjHeader* a = AllocateObject(int32_t(b * 4), kArrayFlags);
  if (RefSP < int32_t(b)) {
    ClearNewObject(a, b);
    Crash("PopRef: Ref stack underflow");
  }
  a->classWord = PopRef();
  RefuseSymbolClass(a, b);
  Ref* s = ObjectSlots(a);
  for (int32_t i = int32_t(b) - 1; i >= 0; i--) s[i] = RefStack[RefSP--];
  PushRef(PointerToRef(a));
}

void InsMakeFrame(uint32_t b) {
  ObjHeader* f = AllocateObject(int32_t(b * 4), kFrameFlags);
  // The slots must hold Refs before anything can walk the heap.
  ClearNewObject(f, b);
  Ref* s = ObjectSlots(f);
  Ref map = PopRef();
  f->classWord = map;
  if (!IsArray(map) || GetNumSlots(RefToObject(map)) < 1) Crash("InsMakeFrame: frame map is not a map");
  if (GetNumSlots(RefToObject(map)) - 1 != b) Crash("InsMakeFrame: frame map larger than frame; not implemented");
  // The supermaps must name no further slots: the chain would otherwise
  // name slots this frame does not have.
  Ref super = ObjectSlots(RefToObject(map))[0];
  for (int depth = 0; super != NILREF; depth++) {
    if (!IsArray(super) || GetNumSlots(RefToObject(super)) < 1 || depth > kMaxMapChain)
      Crash("InsMakeFrame: frame map is not a map");
    if (GetNumSlots(RefToObject(super)) > 1) Crash("InsMakeFrame: frame map larger than frame; not implemented");
    super = ObjectSlots(RefToObject(super))[0];
  }
  for (int32_t i = int32_t(b) - 1; i >= 0; i--) s[i] = PopRef();
  PushRef(PointerToRef(f));
}

void MakeEmptyFrame() {
  PushRef(NILREF);
  PushRef(IntegerToRef(2));
  InsMakeArray(1);
  InsMakeFrame(0);
}

void SetUpGlobalsFrame() {
  IgfnPar[0] = IgfnPar[1] = IgfnPar[2] = NILREF;
  GlobalsRef = FunctionsRef = NILREF;
  MakeEmptyFrame();
  FunctionsRef = PopRef();
  PushRef(FunctionsRef);
  PushRef(NILREF);
  PushRef(IntegerToRef(0));
  PushRef(NILREF);
  PushRef(Intern("functions"));
  PushRef(Intern("vars"));
  PushRef(Intern("printDepth"));
  PushRef(IntegerToRef(2));
  InsMakeArray(4);
  InsMakeFrame(3);
  GlobalsRef = PopRef();
  ObjectSlots(RefToObject(GlobalsRef))[1] = GlobalsRef;
}
