// The collector's fast path. It yields exactly the heap the reference
// collector yields (same survivors, same order, same places, every Ref the
// same) and the same free byte counts, in time linear in the heap:
// - marking uses a mark stack, falling back to the repeated marking passes
//   when the stack overflows;
// - compaction computes every survivor's new address first into a
//   forwarding table (one entry per 8 heap bytes), rewrites each Ref once,
//   then slides the survivors down in order. Marking also sets a bit per
//   survivor in a bitmap of the heap, so that compaction visits the
//   survivors alone, in address order, and never the garbage between them
//   (after a mark stack overflow it walks the heap instead).
// Both tables are taken from the arena when the heap is made; without them
// the reference collector runs.
#include <cstring>
#include "host/haiku.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "frames/chain_index.h"
#include "memory/fast_check.h"
#include "memory/roots.h"
#include "memory/symbol.h"

namespace {
constexpr int32_t kMarkStackSize = 1 << 14;
Ref* ForwardTable = nullptr;
Ref* MarkStack = nullptr;
int32_t MarkSP = 0;
bool MarkOverflow = false;

// One bit per 8 heap bytes: the objects the mark stack has marked.
uint64_t* LiveBits = nullptr;

inline void Push(Ref r) {
  if (!IsHeapPtr(r)) return;
  ObjHeader* o = RefToObject(r);
  if (o->sizeWord & kMarkBit) return;
  o->sizeWord |= kMarkBit;
  // (the compaction, like the walk, knows nothing beyond NextFree)
  if (reinterpret_cast<uint8_t*>(o) < NextFree) {
    uint64_t at = uint64_t(reinterpret_cast<uint8_t*>(o) - Heap) / 8;
    LiveBits[at >> 6] |= uint64_t(1) << (at & 63);
  }
  if (MarkSP < kMarkStackSize)
    MarkStack[MarkSP++] = r;
  else
    MarkOverflow = true;
}

inline Ref& Forward(Ref r) { return ForwardTable[(RefToPointer(r) - Heap) / 8]; }
uint64_t ForwardEntries = 0;

// During a compaction, before the survivors move: the new value of a Ref
// to a survivor, 0 for anything else.
inline bool Survives(Ref r) {
  return IsHeapPtr(r) && RefToPointer(r) < NextFree && (RefToObject(r)->sizeWord & kMarkBit);
}
Ref ForwardIfLive(Ref r) { return Survives(r) ? Forward(r) : 0; }
inline void FixRef(Ref& w) {
  if (Survives(w)) w = Forward(w);
}
// An object with its padding and its hidden room, which travel with it as
// in a sliding move.
inline uint32_t Extent(ObjHeader* o) { return uint32_t(ObjectExtentEnd(o) - reinterpret_cast<uint8_t*>(o)); }
// Survivor o moved down to dest, its collector bits cleared; the end of it
// there.
inline uint8_t* SlideDown(ObjHeader* o, uint8_t* dest) {
  uint32_t length = Extent(o);
  o->sizeWord &= ~(kMarkBit | kScannedBit);
  if (dest != reinterpret_cast<uint8_t*>(o)) memmove(dest, o, length);
  return dest + length;
}
}  // namespace

bool GCFastPathReady() { return ForwardTable && MarkStack && LiveBits; }
bool GCTablesCover(uint64_t bytes) { return GCFastPathReady() && bytes / 8 + 1 <= ForwardEntries; }

// Also the tables of the other fast paths: the symbol index, the check
// build's images. Hidden room needs the forwarding table to squeeze it out.
void GCSetUpTables() {
  ForwardTable = nullptr;
  MarkStack = nullptr;
  LiveBits = nullptr;
  ForwardEntries = 0;
  RoomEnabled = false;
  uint64_t entries = uint64_t(HeapLimit - Heap) / 8 + 1;
  void* forward = HaikuAllocateBlock(entries * sizeof(Ref));
  void* stack = HaikuAllocateBlock(kMarkStackSize * sizeof(Ref));
  uint64_t words = entries / 64 + 1;
  void* bits = HaikuAllocateBlock(words * sizeof(uint64_t));
  if (forward && stack && bits) {
    ForwardTable = static_cast<Ref*>(forward);
    MarkStack = static_cast<Ref*>(stack);
    LiveBits = static_cast<uint64_t*>(bits);
    memset(LiveBits, 0, size_t(words) * sizeof(uint64_t));
    ForwardEntries = entries;
  }
  SymbolIndexSetUp();
  ChainIndexSetUp();
  RoomEnabled = HeapLimit > HeapEnd && GCTablesCover(uint64_t(HeapLimit - Heap));
#ifdef VEL_FAST_CHECK
  FastCheckSetUp();
  RoomEnabled = RoomEnabled && FastCheckImagesReady;
#endif
}

void GCMarkFast() {
  MarkSP = 0;
  MarkOverflow = false;
  for (int i = 0; i <= RefSP; i++) Push(RefStack[i]);
  for (int i = 0; i <= FuncSP; i++) {
    FuncEntry& e = FuncStack[i];
    Push(e.function);
    Push(e.locals);
    Push(e.receiver);
    Push(e.implementor);
    Push(e.name);
  }
  Push(GlobalsRef);
  for (int i = 0; i < 3; i++) Push(IgfnPar[i]);
  for (int i = 0; i < NumPackages; i++) Push(RemoveFrame[i]);
  Push(FunctionsRef);
  Push(HostRoot);
  while (MarkSP > 0) {
    ObjHeader* o = RefToObject(MarkStack[--MarkSP]);
    ForEachObjectRef(o, [](Ref& r) { Push(r); });
    o->sizeWord |= kScannedBit;
  }
  if (MarkOverflow) GCMarkPasses();
}

namespace {
// Each survivor the bitmap names, in address order: fn(object). The words
// are read before fn runs, so fn may move the object down.
template <typename F> inline void ForEachMarked(uint64_t words, F fn) {
  for (uint64_t w = 0; w < words; w++) {
    for (uint64_t bits = LiveBits[w]; bits; bits &= bits - 1)
      fn(reinterpret_cast<ObjHeader*>(Heap + (w * 64 + uint64_t(__builtin_ctzll(bits))) * 8));
  }
}

uint64_t MarkedWords() { return (uint64_t(NextFree - Heap) / 8 + 63) / 64; }

// The compaction over the survivors of the bitmap.
void CompactMarked() {
  uint64_t words = MarkedWords();
  uint8_t* to = Heap;
  ForEachMarked(words, [&](ObjHeader* o) {
    Forward(PointerToRef(o)) = PointerToRef(to);
    to += Extent(o);
  });
  ForEachMarked(words, [](ObjHeader* o) { ForEachObjectRef(o, FixRef); });
  ForEachRoot(FixRef);
  ChainIndexCarry(ForwardIfLive);
  uint8_t* dest = Heap;
  ForEachMarked(words, [&](ObjHeader* o) { dest = SlideDown(o, dest); });
  memset(LiveBits, 0, size_t(words) * sizeof(uint64_t));
  NextFree = to;
}
}  // namespace

// Without the bitmap (the mark stack overflowed, and the marking passes
// marked what it could not hold) the heap is walked. The first walk also
// links every run of dead objects to the survivor after it (through the
// forwarding entry of the run's first object, which nothing else reads),
// so that the later walks step over garbage at once.
void GCCompactFast() {
  if (!MarkOverflow) {
    CompactMarked();
    return;
  }
  memset(LiveBits, 0, size_t(MarkedWords()) * sizeof(uint64_t));
  uint8_t* to = Heap;
  ObjHeader* runStart = nullptr;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) {
    if (!(o->sizeWord & kMarkBit)) {
      if (!runStart) runStart = o;
      continue;
    }
    if (runStart) {
      Forward(PointerToRef(runStart)) = PointerToRef(o);
      runStart = nullptr;
    }
    Forward(PointerToRef(o)) = PointerToRef(to);
    to += Extent(o);
  }
  if (runStart) Forward(PointerToRef(runStart)) = 0;
  // The next survivor from o on, or null.
  auto live = [](ObjHeader* o) -> ObjHeader* {
    if (!o || (o->sizeWord & kMarkBit)) return o;
    Ref next = Forward(PointerToRef(o));
    return next ? RefToObject(next) : nullptr;
  };
  for (ObjHeader* o = live(GetFirstObject()); o; o = live(GetNextObject(o))) ForEachObjectRef(o, FixRef);
  ForEachRoot(FixRef);
  ChainIndexCarry(ForwardIfLive);
  uint8_t* dest = Heap;
  ObjHeader* o = live(GetFirstObject());
  while (o) {
    ObjHeader* next = live(GetNextObject(o));
    dest = SlideDown(o, dest);
    o = next;
  }
  NextFree = to;
}

// The hidden room goes: every object slides down to where it would lie end
// to end, with its Refs rewritten through the forwarding table as in a
// compaction. Nothing is freed and no figure changes.
ObjHeader* SqueezeHeap(ObjHeader* keep) {
#ifdef VEL_FAST_CHECK
  FastCheckTakeImage();
#endif
  uint8_t* to = Heap;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) {
    Forward(PointerToRef(o)) = PointerToRef(to);
    to += ObjectEnd(o) - reinterpret_cast<uint8_t*>(o);
  }
  Ref kept = keep ? Forward(PointerToRef(keep)) : 0;
  auto fix = [](Ref& w) {
    if (IsHeapPtr(w) && RefToPointer(w) < NextFree) w = Forward(w);
  };
  CompactionUnderway = true;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) ForEachObjectRef(o, fix);
  ForEachRoot(fix);
  uint8_t* dest = Heap;
  ObjHeader* o = GetFirstObject();
  while (o) {
    ObjHeader* next = GetNextObject(o);
    uint32_t length = uint32_t(ObjectEnd(o) - reinterpret_cast<uint8_t*>(o));
    o->reserved &= ~kRoomMask;
    if (dest != reinterpret_cast<uint8_t*>(o)) memmove(dest, o, length);
    dest += length;
    o = next;
  }
  CompactionUnderway = false;
  NextFree = to;
  HiddenRoom = 0;
  HaikuMarkUnused(NextFree, HeapLimit);
  UpdateGlobalPointers();
  HeapObjectsMoved();
#ifdef VEL_FAST_CHECK
  FastCheckSameImage("SqueezeHeap");
#endif
  return kept ? RefToObject(kept) : nullptr;
}
