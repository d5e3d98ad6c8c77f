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

void GCEntryPoint() {
  if (CfgFlags & 1) fprintf(stderr, "*** GCEntryPoint: before %ld\n", long(AvailableHeap()));
  MarkRoots();
  MarkPasses();
  Compact();
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) o->sizeWord &= ~(kMarkBit | kScannedBit);
  UpdateGlobalPointers();
  if (CfgFlags & 1) fprintf(stderr, "*** GCEntryPoint: after %ld\n", long(AvailableHeap()));
}
