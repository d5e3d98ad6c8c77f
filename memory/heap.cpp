// Heap bounds, allocation, cloning, resizing with hidden room (memory/heap.h)
// and the Ref rewrite after a resize. Owns Heap, NextFree, HeapEnd,
// HeapLimit, HiddenRoom and OrigHeap.
#include "memory/heap.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "frames/frame.h"
#include "host/haiku.h"
#include "memory/fast_check.h"
#include "memory/gc.h"
#include "memory/roots.h"
#include "memory/symbol.h"

uint8_t* Heap = nullptr;
uint8_t* NextFree = nullptr;
uint8_t* HeapEnd = nullptr;
uint8_t* HeapLimit = nullptr;
uint32_t HiddenRoom = 0;
bool RoomEnabled = false;
void* OrigHeap = nullptr;
Ref HostRoot = NILREF;

// The heap block, the collector's forwarding table (half the block) and the
// symbol index (at most half again) must all fit the 32-bit arena.
uint64_t HeapRoomFor(int32_t size) { return size > 0 && size <= 0x30000000 ? uint64_t(size) : 0; }

void SetHeapBlock(void* block, int32_t size, uint64_t room) {
  OrigHeap = block;
  Heap = NextFree = AlignPtr(static_cast<uint8_t*>(block));
  HeapEnd = Heap + size;
  HeapLimit = HeapEnd + (room & ~uint64_t(7));
  HiddenRoom = 0;
  // Squeezing the room out needs the collector's forwarding table; start-up
  // makes it after the heap (GCSetUpTables turns the room on then).
  RoomEnabled = HeapLimit > HeapEnd && GCTablesCover(uint64_t(HeapLimit - Heap));
  HaikuMarkUnused(Heap, HeapLimit);
  HeapObjectsMoved();
}

void HeapObjectsMoved() {
  SymbolIndexDrop();
  SlotCacheDrop();
  // A decoded binary may have moved or died, and another may come to lie
  // at its address.
  DecodedFormsDrop();
}

ObjHeader* AllocateObject(int32_t size, uint32_t flags) {
#ifdef VEL_TORTURE
  if (TortureCollect) GCEntryPoint();
#endif
  // Sizes are compared in 64 bits: a huge request must fail, never wrap.
  // The test is made on the counted end; the object goes at the real one.
  uint64_t length = ObjectLength(uint64_t(int64_t(size)));
  if (size < 0 || !CountedHeapHolds(length)) {
    GCEntryPoint();
    if (size < 0 || !CountedHeapHolds(length)) Crash("AllocateObject: GC done, still not enough memory");
  }
  if (uint64_t(HeapLimit - NextFree) < length) SqueezeHeap(nullptr);
  HaikuMarkInUse(NextFree, NextFree + length);
  ObjHeader* o = reinterpret_cast<ObjHeader*>(NextFree);
  SetNewObjectHeader(o, size, flags);
  NextFree += length;
  return o;
}

Ref Clone(Ref r) {
  uint32_t size = GetObjectSize(RefToObject(r));
  PushRef(r);
  ObjHeader* copy = AllocateObject(int32_t(size), 0);
  r = PopRef();
  memcpy(copy, RefToObject(r), kHeaderSize + size);
  copy->sizeWord &= ~(kMarkBit | kScannedBit);
  copy->reserved = 0;
  if (copy->classWord == kSymbolClassMarker) SymbolIndexDrop();
  return PointerToRef(copy);
}

// Moves the successors by the displacement, as the objects lie end to end
// (no room is ever made).
static void MoveSuccessors(ObjHeader* obj, uint8_t* oldEnd, int64_t displacement, uint32_t sizeWord) {
  uint8_t* newEnd = oldEnd + displacement;
  obj->sizeWord = sizeWord;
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

static inline void SetRoom(ObjHeader* o, uint64_t room) {
  o->reserved = (o->reserved & ~kRoomMask) | uint32_t(room);
}

// The same change of the counted layout with hidden room: a shrink or a
// growth within the room moves nothing; a growth beyond it moves the
// successors once, by the missing bytes plus new room as large as the
// object or the successors, whichever is larger (within half the block's
// spare bytes), so the next move comes only after as many bytes again are
// added. The last object takes no room: it grows into the free end.
static void GrowWithRoom(ObjHeader* obj, int64_t displacement, uint32_t sizeWord) {
  int64_t room = ObjectRoom(obj);
  uint8_t* extentEnd = ObjectEnd(obj) + room;
  bool last = extentEnd >= NextFree;
  if (displacement <= room) {
    obj->sizeWord = sizeWord;
    room -= displacement;
    HiddenRoom = uint32_t(int64_t(HiddenRoom) - displacement);
    if (last) {
      NextFree -= room;
      HiddenRoom -= uint32_t(room);
      HaikuMarkUnused(NextFree, NextFree + room);
      room = 0;
    }
    SetRoom(obj, uint64_t(room));
    if (displacement != 0) UpdateGlobalPointers();
    return;
  }
  int64_t need = displacement - room;
  if (HeapLimit - NextFree < need) {
    obj = SqueezeHeap(obj);
    room = 0;
    extentEnd = ObjectEnd(obj);
    last = extentEnd >= NextFree;
    need = displacement;
  }
  obj->sizeWord = sizeWord;
  if (last) {
    HaikuMarkInUse(NextFree, NextFree + need);
    NextFree += need;
    HiddenRoom -= uint32_t(room);
    SetRoom(obj, 0);
    UpdateGlobalPointers();
    return;
  }
  int64_t tail = NextFree - extentEnd;
  int64_t extra = int64_t(ObjectEnd(obj) - reinterpret_cast<uint8_t*>(obj));
  if (extra < tail) extra = tail;
  // Spare bytes: those of the block beyond what the counted free space may
  // still need.
  int64_t spare = (HeapLimit - NextFree) - int64_t(AvailableHeap()) - need;
  int64_t cap = spare > 0 ? spare / 2 : 0;
  if (cap > (int64_t(1) << 30)) cap = int64_t(1) << 30;
  if (extra > cap) extra = cap;
  extra &= ~int64_t(7);
  int64_t shift = need + extra;
  HaikuMarkInUse(NextFree, NextFree + shift);
  memmove(extentEnd + shift, extentEnd, size_t(tail));
  NextFree += shift;
  HiddenRoom = uint32_t(int64_t(HiddenRoom) - room + extra);
  SetRoom(obj, uint64_t(extra));
  ReplaceRefAdjust(PointerToRef(extentEnd), int32_t(shift));
}

uint64_t LayoutStamp = 1;
uint64_t RecordEpoch = 1;

void ResizeObject(ObjHeader* obj, int32_t size) {
  LayoutStamp++;
  NoteBinaryWrite(obj);
  // The tags of a map a cached lookup read change with it.
  if (obj->reserved & kMapInCacheBit) SlotCacheDrop();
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
  }
#endif
  if (displacement > 0 && int64_t(AvailableHeap()) < displacement) {
    PushRef(PointerToRef(obj));
    GCEntryPoint();
    obj = RefToObject(PopRef());
    oldEnd = ObjectEnd(obj);
    if (oldEnd > NextFree) oldEnd = NextFree;
    if (int64_t(AvailableHeap()) < displacement) Crash("ResizeObject: GC done, still not enough memory");
  }
  uint32_t sizeWord = (uint32_t(size + kHeaderSize) << 8) | (obj->sizeWord & 0xFF);
#ifdef VEL_FAST_CHECK
  FastCheckBeforeResize(obj, sizeWord);
#endif
  if (RoomEnabled)
    GrowWithRoom(obj, displacement, sizeWord);
  else
    MoveSuccessors(obj, oldEnd, displacement, sizeWord);
#ifdef VEL_FAST_CHECK
  FastCheckAfterResize();
#endif
}

GrowResult GrowInPlace(ObjHeader* obj, int32_t size) {
#ifdef VEL_TORTURE
  if (TortureCollect) return kNotInPlace;
#endif
  // A map a cached lookup read, and anything unusual, take ResizeObject.
  if (obj->reserved & kMapInCacheBit) return kNotInPlace;
  NoteBinaryWrite(obj);
  uint8_t* oldEnd = ObjectEnd(obj);
  if (oldEnd > NextFree || size < int32_t(GetObjectSize(obj))) return kNotInPlace;
  uint8_t* newEnd = AlignPtr(reinterpret_cast<uint8_t*>(obj) + kHeaderSize + size);
  int64_t displacement = newEnd - oldEnd;
  if (int64_t(AvailableHeap()) < displacement) return kNotInPlace;
  uint32_t sizeWord = (uint32_t(size + kHeaderSize) << 8) | (obj->sizeWord & 0xFF);
  // What the growth leaves: the room after the object, the end of the
  // objects and the total room.
  uint32_t room = ObjectRoom(obj);
  bool last = oldEnd + room >= NextFree;
  uint8_t* nextFree = NextFree;
  uint32_t hidden = HiddenRoom;
  if (displacement == 0 && !(RoomEnabled && last && room != 0)) {
    // Within the rounding: only the size changes.
  } else if (RoomEnabled && !last && displacement <= int64_t(room)) {
    room -= uint32_t(displacement);
    hidden -= uint32_t(displacement);
  } else if (last && room == 0 && HeapLimit - NextFree >= displacement) {
    nextFree += displacement;
  } else {
    return kNotInPlace;
  }
  // Nothing else moves: only a current-function object that changes its
  // extent needs the pointers read again.
  bool current = obj == CurInstructions || obj == CurLiterals || obj == CurLocals;
  GrowResult result = displacement != 0 && current ? kGrewAndPointersRead : kGrewInPlace;
#ifdef VEL_LOOP_CHECK
  // The check build takes the general resize and compares what it left.
  uint32_t reservedWord = (obj->reserved & ~kRoomMask) | room;
  ResizeObject(obj, size);
  if (obj->sizeWord != sizeWord || obj->reserved != reservedWord || NextFree != nextFree || HiddenRoom != hidden) {
    fputs("GrowInPlace: the growth in place differs from ResizeObject\n", stderr);
    abort();
  }
#else
  if (nextFree != NextFree) HaikuMarkInUse(NextFree, nextFree);
  obj->sizeWord = sizeWord;
  SetRoom(obj, room);
  NextFree = nextFree;
  HiddenRoom = hidden;
  if (result == kGrewAndPointersRead) UpdateGlobalPointers();
#endif
  LayoutStamp++;  // the object's size changed
  return result;
}

void ReplaceRefAdjust(Ref threshold, int32_t displacement) {
  auto adjust = [&](Ref& w) {
    if (ReplaceRefAdjustChk(w, threshold)) w += Ref(displacement);
  };
  // The threshold test is made on the value before the call: a word that
  // a shrink moves below the threshold is not looked at again.
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) ForEachObjectRef(o, adjust);
  ForEachRoot(adjust);
  SymbolIndexAdjust(threshold, displacement);
  SlotCacheDrop();
  DecodedFormsDrop();  // the objects after the threshold moved
}
