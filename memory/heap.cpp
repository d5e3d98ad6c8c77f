// Heap bounds, allocation, cloning, resizing and the Ref rewrite after a
// resize. Owns Heap, NextFree, HeapEnd and OrigHeap.
#include "memory/heap.h"
#include <cstring>
#include "host/haiku.h"
#include "memory/gc.h"
#include "memory/roots.h"

uint8_t* Heap = nullptr;
uint8_t* NextFree = nullptr;
uint8_t* HeapEnd = nullptr;
void* OrigHeap = nullptr;
Ref HostRoot = NILREF;

void SetHeapBlock(void* block, int32_t size) {
  OrigHeap = block;
  Heap = NextFree = AlignPtr(static_cast<uint8_t*>(block));
  HeapEnd = Heap + size;
  HaikuMarkUnused(Heap, HeapEnd);
}

ObjHeader* AllocateObject(int32_t size, uint32_t flags) {
#ifdef VEL_TORTURE
  if (TortureCollect) GCEntryPoint();
#endif
  // Sizes are compared in 64 bits: a huge request must fail, never wrap.
  uint64_t newEnd = (uint64_t(NextFree - ArenaBase) + uint64_t(int64_t(size)) + kHeaderSize + 7) & ~uint64_t(7);
  uint64_t end = uint64_t(HeapEnd - ArenaBase);
  if (size < 0 || newEnd >= end) {
    GCEntryPoint();
    newEnd = (uint64_t(NextFree - ArenaBase) + uint64_t(int64_t(size)) + kHeaderSize + 7) & ~uint64_t(7);
    if (size < 0 || newEnd >= end) Crash("AllocateObject: GC done, still not enough memory");
  }
  HaikuMarkInUse(NextFree, ArenaBase + newEnd);
  ObjHeader* o = reinterpret_cast<ObjHeader*>(NextFree);
  o->sizeWord = (uint32_t(size + kHeaderSize) << 8) | (flags & 0xFF);
  NextFree = ArenaBase + newEnd;
  return o;
}

Ref Clone(Ref r) {
  uint32_t size = GetObjectSize(RefToObject(r));
  PushRef(r);
  ObjHeader* copy = AllocateObject(int32_t(size), 0);
  r = PopRef();
  memcpy(copy, RefToObject(r), kHeaderSize + size);
  copy->sizeWord &= ~(kMarkBit | kScannedBit);
  return PointerToRef(copy);
}

void ResizeObject(ObjHeader* obj, int32_t size) {
  uint8_t* oldEnd = ObjectEnd(obj);
  if (oldEnd > NextFree) oldEnd = NextFree;
  uint8_t* newEnd = AlignPtr(reinterpret_cast<uint8_t*>(obj) + kHeaderSize + size);
  int64_t displacement = newEnd - oldEnd;
#ifdef VEL_TORTURE
  if (TortureCollect) {
    PushRef(PointerToRef(obj));
    GCEntryPoint();
    obj = RefToObject(PopRef());
    oldEnd = ObjectEnd(obj);
    if (oldEnd > NextFree) oldEnd = NextFree;
    newEnd = oldEnd + displacement;
  }
#endif
  if (displacement > 0 && int64_t(AvailableHeap()) < displacement) {
    PushRef(PointerToRef(obj));
    GCEntryPoint();
    obj = RefToObject(PopRef());
    oldEnd = ObjectEnd(obj);
    if (oldEnd > NextFree) oldEnd = NextFree;
    newEnd = oldEnd + displacement;
    if (int64_t(AvailableHeap()) < displacement) Crash("ResizeObject: GC done, still not enough memory");
  }
  obj->sizeWord = (uint32_t(size + kHeaderSize) << 8) | (obj->sizeWord & 0xFF);
  if (displacement == 0) return;
  if (displacement > 0) HaikuMarkInUse(NextFree, NextFree + displacement);
  memmove(newEnd, oldEnd, NextFree - oldEnd);
  NextFree += displacement;
  if (displacement < 0) HaikuMarkUnused(NextFree, NextFree - displacement);
  if (newEnd < NextFree) {
    ReplaceRefAdjust(PointerToRef(oldEnd), int32_t(displacement));
  } else {
    UpdateGlobalPointers();
  }
}

void ReplaceRefAdjust(Ref threshold, int32_t displacement) {
  auto adjust = [&](Ref& w) {
    if (ReplaceRefAdjustChk(w, threshold)) w += Ref(displacement);
  };
  // The threshold test is made on the value before the call: a word that
  // a shrink moves below the threshold is not looked at again.
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) ForEachObjectRef(o, adjust);
  ForEachRoot(adjust);
}
