// The heap: one fixed block, bump allocation, resizing in place, and the
// rewrite of Refs after objects move.
//
// Roots, in the order in which every rewrite visits them: RefStack 0..RefSP,
// the five Ref fields of FuncStack 0..FuncSP, IgfnPar, RemoveFrame
// 0..NumPackages-1, then (after UpdateGlobalPointers) GlobalsRef,
// FunctionsRef and HostRoot.
#pragma once
#include "memory/ref.h"

extern void* OrigHeap;
// A Ref that a program embedding the machine keeps from one run to the
// next (velsh: the frame of the session's variables); nil in vel.
extern Ref HostRoot;

inline uint8_t* AlignPtr(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7));
}
inline uint32_t AvailableHeap() { return static_cast<uint32_t>(HeapEnd - NextFree); }
inline ObjHeader* GetFirstObject() { return Heap == NextFree ? nullptr : reinterpret_cast<ObjHeader*>(Heap); }
inline uint8_t* ObjectEnd(ObjHeader* o) {
  return AlignPtr(reinterpret_cast<uint8_t*>(o) + kHeaderSize + GetObjectSize(o));
}
inline ObjHeader* GetNextObject(ObjHeader* o) {
  uint8_t* n = ObjectEnd(o);
  return n < NextFree ? reinterpret_cast<ObjHeader*>(n) : nullptr;
}

// Sets up the heap bounds over a block of at least size + 7 bytes.
void SetHeapBlock(void* block, int32_t size);

// May collect: raw addresses are stale on return. Writes only the size word.
ObjHeader* AllocateObject(int32_t size, uint32_t flags);
// May collect. A shallow copy; never carries the collector's bits.
Ref Clone(Ref r);
// May collect; moves every later object.
void ResizeObject(ObjHeader* obj, int32_t size);
void ReplaceRefAdjust(Ref threshold, int32_t displacement);
inline bool ReplaceRefAdjustChk(Ref word, Ref threshold) { return word >= threshold && IsHeapPtr(word); }

// Calls fn(Ref&) for every root, in the rewrite order, with
// UpdateGlobalPointers between the remove frames and GlobalsRef.
template <typename F> void ForEachRoot(F fn);
// Calls fn(Ref&) for every Ref-holding word of an object: slots, then class.
template <typename F> inline void ForEachObjectRef(ObjHeader* o, F fn) {
  uint32_t c = GetObjPrimClass(o);
  if (c == kArrayFlags || c == kFrameFlags) {
    Ref* s = ObjectSlots(o);
    uint32_t n = GetNumSlots(o);
    for (uint32_t i = 0; i < n; i++) fn(s[i]);
    fn(o->classWord);
  } else if (c == kBinaryFlags) {
    fn(o->classWord);
  }
}
