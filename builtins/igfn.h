// The built-in global functions: the table, the dispatcher and the
// parameter words. IgfnPar holds the running built-in's parameters (first
// argument in word 0) and nil at every other time; it is a root.
#pragma once
#include <cstring>
#include "interp/funcstack.h"
#include "interp/symname.h"
#include "memory/heap.h"
#include "shell/fatal.h"
#include "memory/ref.h"
#include "memory/symbol.h"

typedef Ref (*IgfnFunction)();

struct IgfnEntry {
  const char* name;
  IgfnFunction function;
  int numParams;
};

constexpr int kNumIgfn = 32;
extern const IgfnEntry Igfn[kNumIgfn];
extern Ref IgfnPar[3];

// May collect. Pops the arguments, runs the built-in, pushes its result
// unless it started a call.
void CallIgfn(Ref name, uint32_t count);

// CallIgfn of a name the table holds at index i (its remembered entry),
// called with the count the entry takes, with the arguments on the stack.
void CallIgfnAt(Ref name, int i, uint32_t count);

// The places in the table of the built-ins whose result can be given at
// once (IgfnAtOnce).
constexpr int kIgfnMod = 20;
constexpr int kIgfnPrimClassOf = 24;
constexpr int kIgfnSetLength = 28;
constexpr int kIgfnStrLen = 29;

// The entry a symbol names, remembered by its Ref: symbols never change
// their names, and a Ref that stops being that symbol changes SymbolEpoch.
struct IgfnMemo {
  Ref sym;
  uint32_t epoch;
  int index;  // kNumIgfn: no built-in of that name
};
extern IgfnMemo IgfnMemos[64];
inline IgfnMemo& IgfnMemoFor(Ref name) { return IgfnMemos[(name >> 3) & 63]; }
// The index remembered for the symbol name, or -1.
[[gnu::always_inline]] inline int RememberedIgfn(Ref name) {
  const IgfnMemo& m = IgfnMemoFor(name);
  return m.sym == name && m.epoch == SymbolEpoch ? m.index : -1;
}

// The length StrLen gives for a String.
inline int32_t StringLength(ObjHeader* o) {
  uint32_t n = GetObjectSize(o) / 2;
  const uint8_t* p = ObjectPayload(o);
  uint16_t last;
  if (n >= 1) {
    memcpy(&last, p + 2 * (n - 1), 2);
    n -= last == 0;
  }
  return int32_t(n);
}

// The names PrimClassOf gives: binary, array, frame, immediate.
extern KnownSymbol PrimClassNames[4];

// GrowInPlace for a binary that ends the objects with no room after it, as
// a String just made by Clone does: only its size and the free end move,
// the steps GrowInPlace takes in that case. Anything else takes
// GrowInPlace. The check build compares the steps with what GrowInPlace
// (itself checked against ResizeObject) leaves.
//
// The layout stamp is left as it is when the binary lies above the current
// arg frame: the only sizes kept under the stamp are those of the callers'
// instructions (the loop's records of its callers), and each of those
// existed before the arg frame of the call it made, which lies at or below
// the current one while the stamp holds (objects are made at the free end
// and keep their order; anything that moves them changes the stamp).
[[gnu::always_inline]] inline bool GrowBinaryInPlace(ObjHeader* o, int32_t size) {
#ifndef VEL_TORTURE
  uint8_t* oldEnd = ObjectEnd(o);
  if (oldEnd == NextFree && ObjectRoom(o) == 0 && !(o->reserved & kMapInCacheBit)) {
    uint8_t* newEnd = AlignPtr(reinterpret_cast<uint8_t*>(o) + kHeaderSize + size);
    int64_t d = newEnd - oldEnd;
    if (d >= 0 && int64_t(AvailableHeap()) >= d && HeapLimit - NextFree >= d) {
      uint32_t sizeWord = (uint32_t(size + kHeaderSize) << 8) | (o->sizeWord & 0xFF);
      bool keepStamp = CurLocals != nullptr && o > CurLocals;
#ifdef VEL_LOOP_CHECK
      uint64_t stamp = LayoutStamp;
      if (GrowInPlace(o, size) != kGrewInPlace || o->sizeWord != sizeWord || NextFree != newEnd)
        Crash("SetLength check: the growth at the end of the objects differs from GrowInPlace");
      if (keepStamp) LayoutStamp = stamp;
#else
      if (d) HaikuMarkInUse(NextFree, newEnd);
      o->sizeWord = sizeWord;
      NextFree = newEnd;
      if (!keepStamp) LayoutStamp++;
#endif
      return true;
    }
  }
#endif
  return GrowInPlace(o, size) != kNotInPlace;
}

// What the built-in at index i gives for the arguments args (as many as
// it takes), when that is known without running it: the arguments are
// ones it takes, it would make no report, allocate nothing (every name it
// gives is interned already) and change nothing. False otherwise: the
// built-in must run. SetLength is the one exception that changes
// something: a binary of the heap that grows in place is grown here, as
// the built-in would grow it (GrowInPlace, then its new bytes zeroed),
// which moves nothing and needs no collection; the loop's pointers stay
// good because the binary is never the current instructions (the only
// current-function object a binary can be).
[[gnu::always_inline]] inline bool IgfnAtOnce(int i, const Ref* args, Ref* result) {
  switch (i) {
    case kIgfnStrLen: {
      Ref s = args[0];
      if (!IsBinary(s) || !IsStringClass(RefToObject(s)->classWord)) return false;
      *result = IntegerToRef(StringLength(RefToObject(s)));
      return true;
    }
    case kIgfnPrimClassOf: {
      Ref v = args[0];
      int k = 3;
      if (IsPointer(v)) {
        uint32_t c = GetObjPrimClass(RefToObject(v));
        k = c == kBinaryFlags ? 0 : c == kArrayFlags ? 1 : c == kFrameFlags ? 2 : 3;
      }
      const KnownSymbol& name = PrimClassNames[k];
      if (!name.sym || name.epoch != SymbolEpoch) return false;
#ifdef VEL_FAST_CHECK
      CheckKnownSymbol(name);
#endif
      *result = name.sym;
      return true;
    }
    case kIgfnSetLength: {
      Ref obj = args[0], length = args[1];
      if (!IsHeapPtr(obj) || !IsInteger(length)) return false;
      ObjHeader* o = RefToObject(obj);
      // (a binary with a decoded form drops every form when it changes, and
      // the loop must then read its pointers again: the general call does)
      if (GetObjPrimClass(o) != kBinaryFlags || o->classWord == kSymbolClassMarker || o == CurInstructions ||
          (o->reserved & kDecodedFormBit))
        return false;
      int32_t n = RefToInteger(length);
      uint32_t old = GetObjectSize(o);
      if (n > kMaxPayload || n < int32_t(old) || !GrowBinaryInPlace(o, n)) return false;
      memset(ObjectPayload(o) + old, 0, uint32_t(n) - old);
      *result = obj;
      return true;
    }
    case kIgfnMod: {
      Ref l = args[0], r = args[1];
      if (!IsInteger(l | r) || r == 0) return false;
      // 30-bit operands: the 32-bit remainder cannot overflow.
      *result = IntegerToRef(RefToInteger(l) % RefToInteger(r));
      return true;
    }
    default:
      return false;
  }
}
#ifdef VEL_LOOP_CHECK
// A result given at once must be what the general call gives: the
// functions frame lacks the name, the plain search of the table finds
// entry i, and the built-in run on the same arguments gives the result.
void CheckIgfnAtOnce(Ref name, int i, uint32_t count, const Ref* args, Ref result);
#endif

Ref IgfnShl();
Ref IgfnShr();
Ref Igfn_Fatal();
Ref Igfn_GetChar();
Ref Igfn_HaikuDLClose();
Ref Igfn_HaikuDLOpen();
Ref Igfn_PrintFrameMap();
Ref Igfn_RealNumberStr();
Ref Igfn_SymbolName();
Ref IgfnBNot();
Ref IgfnChr();
Ref IgfnExtractByte();
Ref IgfnFloor();
Ref IgfnGetSlot();
Ref IgfnGetVariable();
Ref IgfnHasSlot();
Ref IgfnHasVariable();
Ref IgfnIntern();
Ref IgfnIsReadOnly();
Ref IgfnMod();
Ref IgfnNegate();
Ref IgfnOrd();
Ref IgfnPrimClassOf();
Ref IgfnPrint();
Ref IgfnReal();
Ref IgfnReplaceObject();
Ref IgfnSetLength();
Ref IgfnStrLen();
Ref IgfnStuffByte();
Ref IgfnWrite();
