// Refs: the 32-bit tagged value of every NewtonScript datum, and the object
// header every heap and package object starts with.
//
// A pointer Ref holds the offset of its object from ArenaBase plus 1, on
// every host: the arena (host/haiku.h) covers the heap and every package
// block, so every object the machine can name lies inside it, and the
// Refs of a run are the same words on a 32-bit and a 64-bit build. The
// offset is added in the host's address width: on a 32-bit host the top
// offsets wrap around to just below ArenaBase (host/haiku_memory.cpp).
#pragma once
#include <cstdint>
#include <cstring>

typedef uint32_t Ref;

// Tags (low two bits).
constexpr Ref kTagMask = 3;
constexpr Ref kTagInteger = 0;
constexpr Ref kTagPointer = 1;
constexpr Ref kTagImmediate = 2;
constexpr Ref kTagMagic = 3;

constexpr Ref NILREF = 0x2;
constexpr Ref TRUEREF = 0x1A;
constexpr Ref kSymbolClassMarker = 0x55552;
// A built-in or primitive that started a NewtonScript call (whose result
// will take the place of its own) says so through this flag, not through
// its return value: every 32-bit word is some Ref, so no value could mean
// "nothing to push". StartedCall sets it; the dispatcher takes it at once.
extern bool CallWasStarted;
inline Ref StartedCall() {
  CallWasStarted = true;
  return NILREF;
}
inline bool TakeStartedCall() {
  bool started = CallWasStarted;
  CallWasStarted = false;
  return started;
}

// Primitive classes (flags & 0x5F).
constexpr uint32_t kPrimClassMask = 0x5F;
constexpr uint32_t kBinaryFlags = 0x40;
constexpr uint32_t kArrayFlags = 0x41;
constexpr uint32_t kFrameFlags = 0x43;
// Collector bits of the flags byte; clear outside a collection.
constexpr uint32_t kMarkBit = 0x80;
constexpr uint32_t kScannedBit = 0x20;

constexpr uint32_t kHeaderSize = 12;
// The size field has 24 bits: header plus payload at most 0xFFFFFF.
constexpr int32_t kMaxPayload = 0xFFFFFF - kHeaderSize;

// Reserved word of a heap object (nothing else reads it; allocation clears
// it): bits 3 and up are the hidden room after the object in bytes
// (memory/heap.h); bit 0 marks an array that a cached slot lookup read as a
// frame map (frames/frame.cpp), whose writes drop that cache; bit 1 a
// binary the loop has decoded instructions of (interp/decoded.h), whose
// writes and resizes drop the decoded forms; bit 2 a binary whose address
// a native function was given, which it may write through then or later.
constexpr uint32_t kRoomMask = ~uint32_t(7);
constexpr uint32_t kMapInCacheBit = 1;
constexpr uint32_t kDecodedFormBit = 2;
constexpr uint32_t kNativeSeenBit = 4;

// Object header, native byte order. The payload follows at byte 12.
struct ObjHeader {
  uint32_t sizeWord;   // (payload + 12) << 8 | flags
  uint32_t reserved;   // heap objects: room and cache bits (memory/heap.h)
  Ref classWord;       // class, map (frames) or the symbol marker
};

extern uint8_t* ArenaBase;

// The tests of tags and headers are a few instructions each and run on
// every step of the machine: always inlined, whatever the size of the
// function they are in.
#define VEL_INLINE [[gnu::always_inline]] inline

VEL_INLINE uint8_t* RefToPointer(Ref r) { return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(ArenaBase) + (r - 1)); }
VEL_INLINE ObjHeader* RefToObject(Ref r) { return reinterpret_cast<ObjHeader*>(RefToPointer(r)); }
VEL_INLINE Ref PointerToRef(const void* p) {
  return static_cast<Ref>(static_cast<const uint8_t*>(p) - ArenaBase) + 1;
}

VEL_INLINE bool IsInteger(Ref r) { return (r & kTagMask) == kTagInteger; }
VEL_INLINE bool IsPointer(Ref r) { return (r & kTagMask) == kTagPointer; }
VEL_INLINE bool IsImmediate(Ref r) { return (r & kTagMask) == kTagImmediate; }
VEL_INLINE bool IsMagicPointer(Ref r) { return (r & kTagMask) == kTagMagic; }
VEL_INLINE bool IsCharacter(Ref r) { return (r & 0xF) == 6; }

VEL_INLINE int32_t RefToInteger(Ref r) { return static_cast<int32_t>(r) >> 2; }
// Keeps the low 30 bits: wider values wrap.
VEL_INLINE Ref IntegerToRef(int32_t v) { return static_cast<Ref>(v) << 2; }
VEL_INLINE Ref IntegerToRef64(int64_t v) { return static_cast<Ref>(static_cast<uint64_t>(v)) << 2; }
VEL_INLINE Ref CharacterToRef(uint32_t code) { return ((code & 0xFFFF) << 4) | 6; }
VEL_INLINE uint32_t RefToCharacter(Ref r) { return (r >> 4) & 0xFFFF; }
VEL_INLINE Ref BooleanToRef(bool b) { return b ? TRUEREF : NILREF; }

VEL_INLINE uint32_t GetObjectSize(const ObjHeader* o) { return (o->sizeWord >> 8) - kHeaderSize; }
VEL_INLINE uint32_t GetNumSlots(const ObjHeader* o) { return GetObjectSize(o) / 4; }
VEL_INLINE uint32_t GetObjPrimClass(const ObjHeader* o) { return o->sizeWord & kPrimClassMask; }
VEL_INLINE uint8_t* ObjectPayload(ObjHeader* o) { return reinterpret_cast<uint8_t*>(o) + kHeaderSize; }
VEL_INLINE Ref* ObjectSlots(ObjHeader* o) { return reinterpret_cast<Ref*>(reinterpret_cast<uint8_t*>(o) + kHeaderSize); }

VEL_INLINE bool IsBinary(Ref r) { return IsPointer(r) && GetObjPrimClass(RefToObject(r)) == kBinaryFlags; }
VEL_INLINE bool IsArray(Ref r) { return IsPointer(r) && GetObjPrimClass(RefToObject(r)) == kArrayFlags; }
VEL_INLINE bool IsFrame(Ref r) { return IsPointer(r) && GetObjPrimClass(RefToObject(r)) == kFrameFlags; }
VEL_INLINE bool IsSlotted(Ref r) {
  if (!IsPointer(r)) return false;
  uint32_t c = GetObjPrimClass(RefToObject(r));
  return c == kArrayFlags || c == kFrameFlags;
}
VEL_INLINE bool IsSymbol(Ref r) { return IsPointer(r) && RefToObject(r)->classWord == kSymbolClassMarker; }

// Heap bounds (memory/heap.cpp). HeapEnd is the end the accounting of free
// bytes uses; HeapLimit the end of the block the objects lie in, beyond it
// when growing objects keep hidden room (memory/heap.h).
extern uint8_t* Heap;
extern uint8_t* NextFree;
extern uint8_t* HeapEnd;
extern uint8_t* HeapLimit;

VEL_INLINE bool IsHeapPtr(Ref r) {
  if (!IsPointer(r)) return false;
  uint8_t* p = RefToPointer(r);
  return p >= Heap && p < HeapLimit;
}
VEL_INLINE bool IsReadOnly(Ref r) {
  if (IsPointer(r)) return !IsHeapPtr(r);
  return IsMagicPointer(r);
}

// Element access by position; no check of kind or bounds.
inline Ref GetArrayElement(Ref obj, int32_t i) { return ObjectSlots(RefToObject(obj))[i]; }

bool IsString(Ref r);
bool IsReal(Ref r);
inline bool IsNumber(Ref r) { return IsInteger(r) || IsReal(r); }
double GetReal(Ref r);
// May collect: raw addresses are stale on return.
Ref MakeReal(double x);
