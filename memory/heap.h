// The heap: one fixed block, bump allocation, resizing in place, and the
// rewrite of Refs after objects move.
//
// Roots, in the order in which every rewrite visits them: RefStack 0..RefSP,
// the five Ref fields of FuncStack 0..FuncSP, IgfnPar, RemoveFrame
// 0..NumPackages-1, then (after UpdateGlobalPointers) GlobalsRef,
// FunctionsRef and HostRoot.
#pragma once
#include "host/haiku.h"
#include "memory/ref.h"

// Growing objects and hidden room.
//
// Refs are addresses, so moving the objects after a growing object costs a
// move of all of them and a rewrite of every Ref of the heap. To make
// growth cost what is added, an object that has to push its successors
// away takes more room than it asked for: the bytes after its rounded end,
// up to the next object, are its hidden room, counted in its reserved
// header word. Later growths use the room without moving anything; a
// shrink gives the bytes back to the room. The room taken is as large as
// the object or as everything after it, whichever is larger (within half
// the spare bytes of the block), so the next move, which costs about as
// much as those bytes, comes only after as many bytes again were added:
// growth costs O(bytes added) amortized, however many objects follow.
// Collections keep the room of the survivors; that of dead objects goes
// with them. The room is hidden from every
// figure: the free bytes are counted as if the objects lay end to end
// (AvailableHeap = HeapEnd - (NextFree - HiddenRoom)), so collections run
// at the same points and report the same numbers; the heap walk steps over
// the room, so the order of objects is the same as without it.
//
// The room lies in a block larger than the counted heap (HeapEnd up to
// HeapLimit, sized at start-up); when the block runs short, SqueezeHeap
// slides every object down to its place without room (no collection, no
// figure changes). An object table or forwarding would keep heap order too,
// but every Ref dereference of the machine would pay an indirection or a
// test; the room costs nothing to a program that never grows objects.
// Without the larger block or the collector's tables (tests, very large
// heaps) no room is ever made and every resize moves its successors.
//
// The room is kept in the reserved word of the object (kRoomMask, ref.h).
extern uint32_t HiddenRoom;
// Room is made only when the block is larger than the counted heap.
extern bool RoomEnabled;

extern void* OrigHeap;
// A Ref that a program embedding the machine keeps from one run to the
// next (velsh: the frame of the session's variables); nil in vel.
extern Ref HostRoot;

inline uint8_t* AlignPtr(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7));
}
// The first free byte where objects lay end to end.
inline uint8_t* CountedNextFree() { return NextFree - HiddenRoom; }
inline uint32_t AvailableHeap() { return static_cast<uint32_t>(HeapEnd - CountedNextFree()); }
inline ObjHeader* GetFirstObject() { return Heap == NextFree ? nullptr : reinterpret_cast<ObjHeader*>(Heap); }
inline uint8_t* ObjectEnd(ObjHeader* o) {
  return AlignPtr(reinterpret_cast<uint8_t*>(o) + kHeaderSize + GetObjectSize(o));
}
inline uint32_t ObjectRoom(const ObjHeader* o) { return o->reserved & kRoomMask; }
// Where the next object starts: the rounded end plus the hidden room.
inline uint8_t* ObjectExtentEnd(ObjHeader* o) { return ObjectEnd(o) + ObjectRoom(o); }
inline ObjHeader* GetNextObject(ObjHeader* o) {
  uint8_t* n = ObjectExtentEnd(o);
  return n < NextFree ? reinterpret_cast<ObjHeader*>(n) : nullptr;
}

// Extra bytes of block worth asking for a heap of this size: room for
// growing objects, 0 when the arena could not also hold the collector's
// tables.
uint64_t HeapRoomFor(int32_t size);
// Sets up the heap bounds over a block of at least size + room + 7 bytes.
void SetHeapBlock(void* block, int32_t size, uint64_t room = 0);

// Whether length more bytes (header and rounding included) fit the counted
// heap: AllocateObject collects when they do not.
inline bool CountedHeapHolds(uint64_t length) { return uint64_t(HeapEnd - CountedNextFree()) > length; }
// May collect: raw addresses are stale on return. Writes the size word and
// clears the reserved word.
ObjHeader* AllocateObject(int32_t size, uint32_t flags);
// May collect. A shallow copy; never carries the collector's bits.
Ref Clone(Ref r);
// Room for an object of length bytes (header and rounding included) taken
// at once, when it fits the counted heap without a collection (the test
// AllocateObject makes) and the block without a squeeze: its address, or
// null having changed nothing. Nothing is written into it. Torture builds
// always answer null, so that the caller's AllocateObject or Clone
// collects.
// The bytes an object of size payload bytes takes in the heap: its header
// and payload, rounded up to 8.
[[gnu::always_inline]] inline uint64_t ObjectLength(uint64_t size) { return (size + kHeaderSize + 7) & ~uint64_t(7); }
// The header of a new object of size payload bytes and the given flags, as
// AllocateObject writes it (the class word is the caller's).
[[gnu::always_inline]] inline void SetNewObjectHeader(ObjHeader* o, int32_t size, uint32_t flags) {
  o->sizeWord = (uint32_t(size + kHeaderSize) << 8) | (flags & 0xFF);
  o->reserved = 0;
}
// Whether AllocateInPlace(length) would allocate.
[[gnu::always_inline]] inline bool AllocateInPlaceFits(uint64_t length) {
#ifndef VEL_TORTURE
  return CountedHeapHolds(length) && uint64_t(HeapLimit - NextFree) >= length;
#else
  (void)length;
  return false;
#endif
}
[[gnu::always_inline]] inline ObjHeader* AllocateInPlace(uint64_t length) {
#ifndef VEL_TORTURE
  if (CountedHeapHolds(length) && uint64_t(HeapLimit - NextFree) >= length) {
    uint8_t* at = NextFree;
    HaikuMarkInUse(at, at + length);
    NextFree = at + length;
    return reinterpret_cast<ObjHeader*>(at);
  }
#else
  (void)length;
#endif
  return nullptr;
}
// May collect; may move every later object.
void ResizeObject(ObjHeader* obj, int32_t size);
// Changes whenever an object may have moved or changed its size, or a Ref
// of a root may have been rewritten (every resize, growth in place and
// collection, ReplaceObject, each refresh of the current-function
// pointers) and when the decoded forms are dropped. Raw addresses and
// sizes taken while it held a value are still right while it does, with
// one exception: SetLength answered at the call (builtins/igfn.h) leaves
// it when it grows a binary above the current arg frame, whose size no
// record kept under the stamp can hold.
extern uint64_t LayoutStamp;
// Changes whenever any of the lookup cache's epoch or resets, the symbol
// epoch or the resets of the decoded forms' area changes (each place that
// changes one of them adds one here too), so that a record kept under all
// four needs one compare. It may change where none of them does (the
// check collector puts the cache's epoch back), never the other way; it
// starts at 1, so that 0 marks a record that holds nothing.
extern uint64_t RecordEpoch;
// The growths of ResizeObject that take neither a collection nor a move of
// any other object nor a squeeze: within the object's rounding, within its
// hidden room, or, for the last object, into the free end. Does what
// ResizeObject would and answers kGrewInPlace, or kGrewAndPointersRead when
// the object is one the current-function pointers give and it read them
// again (which callers holding copies of them must do too; other objects
// leave them as they were); answers kNotInPlace, having
// changed nothing, for any other growth. The new bytes are not written.
enum GrowResult { kNotInPlace, kGrewInPlace, kGrewAndPointersRead };
GrowResult GrowInPlace(ObjHeader* obj, int32_t size);
void ReplaceRefAdjust(Ref threshold, int32_t displacement);
inline bool ReplaceRefAdjustChk(Ref word, Ref threshold) { return word >= threshold && IsHeapPtr(word); }
// Slides every object down over the hidden room (gc_fast.cpp) and returns
// the new address of keep (may be null). Moves objects like a collection
// does but frees nothing, and changes no figure.
ObjHeader* SqueezeHeap(ObjHeader* keep);
// Called after anything moved heap objects: drops what caches hold Refs
// and the decoded forms.
void HeapObjectsMoved();
// Drops every decoded form of instructions (interp/decoded.h): called
// whenever the bytes of a binary that may have one can change.
void DecodedFormsDrop();
// Before the bytes or the size of the binary o change: a binary that has
// a decoded form drops them.
[[gnu::always_inline]] inline void NoteBinaryWrite(const ObjHeader* o) {
  if (__builtin_expect(o->reserved & kDecodedFormBit, 0)) DecodedFormsDrop();
}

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
