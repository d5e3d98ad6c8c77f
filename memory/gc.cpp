// The collector. It uses no memory of its own: marks live in the size
// words, marking repeats passes over the heap until nothing changes, and
// compaction slides survivors down in order, rewriting Refs as it goes.
#include "memory/gc.h"
#include <cstdio>
#include <cstring>
#include "memory/heap.h"
#include "memory/roots.h"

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
}

static void MarkPasses() {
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

#ifdef VEL_TORTURE
// Torture builds check after every collection and resize that each heap Ref
// in the heap and the roots names the start of a live object.
static uint8_t ObjectStarts[1 << 20];

void VerifyHeap() {
  uint64_t words = uint64_t(HeapEnd - Heap) / 8;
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

void GCEntryPoint() {
  if (CfgFlags & 1) fprintf(stderr, "*** GCEntryPoint: before %ld\n", long(AvailableHeap()));
  MarkRoots();
  MarkPasses();
  CompactionUnderway = true;
  Compact();
  CompactionUnderway = false;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) o->sizeWord &= ~(kMarkBit | kScannedBit);
  UpdateGlobalPointers();
#ifdef VEL_TORTURE
  VerifyHeap();
#endif
  if (CfgFlags & 1) fprintf(stderr, "*** GCEntryPoint: after %ld\n", long(AvailableHeap()));
}
