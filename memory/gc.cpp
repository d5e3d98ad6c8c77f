// The collector. It uses no memory of its own: marks live in the size
// words, marking repeats passes over the heap until nothing changes, and
// compaction slides survivors down in order, rewriting Refs as it goes.
#include "memory/gc.h"
#include <cstdio>
#include "frames/chain_index.h"
#include "frames/frame.h"
#include <cstring>
#include "memory/fast_check.h"
#include "memory/heap.h"
#include "memory/roots.h"
#include "host/haiku.h"

uint32_t CfgFlags = 0;
#ifdef VEL_TORTURE
bool TortureCollect = true;
#endif

void ReplaceRef(Ref oldRef, Ref newRef) {
  auto replace = [&](Ref& w) {
    if (w == oldRef) w = newRef;
  };
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) ForEachObjectRef(o, replace);
  ForEachRoot(replace);
  // Any word may have changed: a map's tag, a symbol's marker.
  HeapObjectsMoved();
}

static void MarkRoots() {
  for (int i = 0; i <= RefSP; i++) GCMark(RefStack[i]);
  for (int i = 0; i <= FuncSP; i++) {
    FuncEntry& e = FuncStack[i];
    GCMark(e.function);
    GCMark(e.locals);
    GCMark(e.receiver);
    GCMark(e.implementor);
    GCMark(e.name);
  }
  GCMark(GlobalsRef);
  for (int i = 0; i < 3; i++) GCMark(IgfnPar[i]);
  for (int i = 0; i < NumPackages; i++) GCMark(RemoveFrame[i]);
  // Kept valid even when code stores another value into `functions`.
  GCMark(FunctionsRef);
  GCMark(HostRoot);
}

void GCMarkPasses() {
  bool worked = true;
  while (worked) {
    worked = false;
    for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) {
      if ((o->sizeWord & (kMarkBit | kScannedBit)) == kMarkBit) {
        ForEachObjectRef(o, [](Ref& r) { GCMark(r); });
        o->sizeWord |= kScannedBit;
        worked = true;
      }
    }
  }
}

static void Compact() {
  ObjHeader* o = GetFirstObject();
  while (o) {
    if (o->sizeWord & kMarkBit) {
      o = GetNextObject(o);
      continue;
    }
    ObjHeader* live = GetNextObject(o);
    while (live && !(live->sizeWord & kMarkBit)) live = GetNextObject(live);
    uint8_t* at = reinterpret_cast<uint8_t*>(o);
    uint32_t gap;
    if (live) {
      uint8_t* from = reinterpret_cast<uint8_t*>(live);
      gap = uint32_t(from - at);
      memmove(at, from, NextFree - from);
    } else {
      gap = uint32_t(NextFree - at);
    }
    NextFree -= gap;
    if (!live) break;
    // Ascending order: each old Ref is rewritten before the same value can
    // become a later object's new Ref.
    for (ObjHeader* m = o; m; m = GetNextObject(m)) {
      if (m->sizeWord & kMarkBit) ReplaceRef(PointerToRef(m) + gap, PointerToRef(m));
    }
    o = GetNextObject(o);
  }
}

static void Collect();

#ifdef VEL_GC_CHECK
// Check builds run both collectors on the same heap and roots and end the
// run when their heaps or roots differ in any byte.
namespace {
struct RootImage {
  Ref refStack[kRefStackSize];
  FuncEntry funcStack[kFuncStackSize];
  Ref igfnPar[3];
  Ref removeFrame[kMaxPackages];
  Ref globals, functions, host;
  uint8_t* nextFree;
};
uint8_t* Scratch[2];
size_t ScratchSize = 0;  // what each of them holds
RootImage Roots[2];

void SaveRoots(RootImage& r) {
  memset(&r, 0, sizeof r);  // the images are compared byte for byte, padding too
  memcpy(r.refStack, RefStack, sizeof RefStack);
  memcpy(r.funcStack, FuncStack, sizeof FuncStack);
  memcpy(r.igfnPar, IgfnPar, sizeof IgfnPar);
  memcpy(r.removeFrame, RemoveFrame, sizeof RemoveFrame);
  r.globals = GlobalsRef;
  r.functions = FunctionsRef;
  r.host = HostRoot;
  r.nextFree = NextFree;
}
void RestoreRoots(const RootImage& r) {
  memcpy(RefStack, r.refStack, sizeof RefStack);
  memcpy(FuncStack, r.funcStack, sizeof FuncStack);
  memcpy(IgfnPar, r.igfnPar, sizeof IgfnPar);
  memcpy(RemoveFrame, r.removeFrame, sizeof RemoveFrame);
  GlobalsRef = r.globals;
  FunctionsRef = r.functions;
  HostRoot = r.host;
  NextFree = r.nextFree;
}
}  // namespace

void GCCheckBothCollectors() {
  if (!GCFastPathReady() || UseReferenceCollector) {
    Collect();
    return;
  }
  size_t size = size_t(HeapLimit - Heap);
  // (a heap set up again may be larger than the one they were made for)
  if (!Scratch[0] || size > ScratchSize) {
    for (auto& s : Scratch) s = static_cast<uint8_t*>(HaikuAllocateBlock(size + 8));
    ScratchSize = size;
  }
  if (!Scratch[0] || !Scratch[1]) Crash("GCEntryPoint: no room to compare the collectors");
  size_t used = size_t(NextFree - Heap);
  memcpy(Scratch[0], Heap, used);
  SaveRoots(Roots[0]);
  // The reference collector drops the lookup cache at every Ref it
  // rewrites; the fast one runs on the heap as it was, with the cache as it
  // was, so that what it carries across (ChainIndexCarry) is checked too.
  uint32_t epoch = SlotCacheEpoch, resets = SlotCacheResets;
  GCCollectReference();
  size_t after = size_t(NextFree - Heap);
  memcpy(Scratch[1], Heap, after);
  SaveRoots(Roots[1]);
  memcpy(Heap, Scratch[0], used);
  RestoreRoots(Roots[0]);
  if (SlotCacheResets == resets) SlotCacheEpoch = epoch;
  GCMarkFast();
  CompactionUnderway = true;
  GCCompactFast();
  CompactionUnderway = false;
  RootImage mine;
  SaveRoots(mine);
  if (size_t(NextFree - Heap) != after) Crash("GCEntryPoint: the two collectors disagree on the free space");
  if (memcmp(Heap, Scratch[1], after) != 0) {
    for (size_t i = 0; i < after; i++)
      if (Heap[i] != Scratch[1][i]) {
        fprintf(stderr, "GCEntryPoint: heaps differ at byte %zu of %zu\n", i, after);
        break;
      }
    Crash("GCEntryPoint: the two collectors disagree on the heap");
  }
  if (memcmp(&mine, &Roots[1], sizeof mine) != 0) Crash("GCEntryPoint: the two collectors disagree on the roots");
}
#endif

#ifdef VEL_TORTURE
// Torture builds check after every collection and resize that each heap Ref
// in the heap and the roots names the start of a live object.
static uint8_t ObjectStarts[1 << 20];

void VerifyHeap() {
  uint64_t words = uint64_t(HeapLimit - Heap) / 8;
  if (words / 8 >= sizeof ObjectStarts) return;
  memset(ObjectStarts, 0, words / 8 + 1);
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) {
    uint64_t w = uint64_t(reinterpret_cast<uint8_t*>(o) - Heap) / 8;
    ObjectStarts[w / 8] |= uint8_t(1u << (w % 8));
    if (ObjectEnd(o) > AlignPtr(NextFree)) Crash("VerifyHeap: object runs past the end of the heap");
    if (o->sizeWord & (kMarkBit | kScannedBit)) Crash("VerifyHeap: collector bit left set");
  }
  auto check = [](Ref& r) {
    if (!IsHeapPtr(r)) return;
    uint8_t* p = RefToPointer(r);
    uint64_t w = uint64_t(p - Heap) / 8;
    if (p >= NextFree || !(ObjectStarts[w / 8] & (1u << (w % 8)))) Crash("VerifyHeap: stale Ref");
  };
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) ForEachObjectRef(o, check);
  ForEachRoot(check);
}
#endif

// The reference collection: repeated marking passes, and one rewrite
// pass over the heap and roots for every survivor moved.
void GCCollectReference() {
  MarkRoots();
  GCMarkPasses();
  CompactionUnderway = true;
  Compact();
  CompactionUnderway = false;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) o->sizeWord &= ~(kMarkBit | kScannedBit);
}

bool UseReferenceCollector = false;

static void Collect() {
  if (UseReferenceCollector || !GCFastPathReady()) {
    GCCollectReference();
    return;
  }
  GCMarkFast();
  CompactionUnderway = true;
  GCCompactFast();
  CompactionUnderway = false;
}

void GCEntryPoint() {
  if (CfgFlags & 1) fprintf(stderr, "*** GCEntryPoint: before %ld\n", long(AvailableHeap()));
#ifdef VEL_GC_CHECK
  GCCheckBothCollectors();
#else
  Collect();
#endif
  // Dead objects took their room with them; the survivors keep theirs.
  HiddenRoom = 0;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) HiddenRoom += ObjectRoom(o);
  HaikuMarkUnused(NextFree, HeapLimit);
  UpdateGlobalPointers();
  HeapObjectsMoved();
  ChainIndexCarried();
#ifdef VEL_FAST_CHECK
  FastCheckLayout("GCEntryPoint");
#endif
#ifdef VEL_TORTURE
  VerifyHeap();
#endif
  if (CfgFlags & 1) fprintf(stderr, "*** GCEntryPoint: after %ld\n", long(AvailableHeap()));
}
