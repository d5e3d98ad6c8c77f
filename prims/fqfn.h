// The freq-func primitives of the bytecode: operands on the reference
// stack (the right operand on top), one Ref back; a primitive that started
// a NewtonScript call, whose result takes its place, returns StartedCall().
#pragma once
#include <cstring>
#include "frames/frame.h"
#include "memory/heap.h"
#include "memory/ref.h"
#include "memory/symbol.h"

typedef Ref (*FqfnFunction)();
constexpr int kNumFqfn = 25;
extern const FqfnFunction Fqfn[kNumFqfn];
extern const int8_t kFqfnOperands[kNumFqfn];

// May collect.
void CallFqfn(uint32_t index);
// The names the class-of primitive gives, interned once while they stay
// the first of their name.
enum ClassOfName { kClassOfInt, kClassOfChar, kClassOfBoolean, kClassOfWeirdImmediate, kClassOfSymbol, kClassOfFrame };
extern KnownSymbol ClassOfNames[6];
// What the class-of primitive gives for v, when it would intern nothing;
// false otherwise. Never allocates.
[[gnu::always_inline]] inline bool KnownClassOf(Ref v, Ref* cls) {
  auto known = [cls](ClassOfName n) {
    const KnownSymbol& k = ClassOfNames[n];
    if (!k.sym || k.epoch != SymbolEpoch) return false;
    *cls = k.sym;
    return true;
  };
  if (IsInteger(v)) return known(kClassOfInt);
  if (IsCharacter(v)) return known(kClassOfChar);
  if (!IsPointer(v)) return false;
  ObjHeader* o = RefToObject(v);
  if (o->classWord == kSymbolClassMarker) return known(kClassOfSymbol);
  uint32_t c = GetObjPrimClass(o);
  if (c == kBinaryFlags || c == kArrayFlags) {
    *cls = o->classWord;
    return true;
  }
  if (c != kFrameFlags || !ClassSymbol.sym || ClassSymbol.epoch != SymbolEpoch) return false;
  int32_t i = SlotCacheProbe(o, ClassSymbol.sym);
  if (i >= 0 && ObjectSlots(o)[i] != NILREF) {
    *cls = ObjectSlots(o)[i];
    return true;
  }
  return i == -1 || i >= 0 ? known(kClassOfFrame) : false;
}

// The copy the clone primitive makes of the object src, made at once when
// Clone would make it without a collection or a squeeze (the same room,
// the same bytes, the collector's bits and the reserved word cleared):
// its address, or null having changed nothing. A symbol's copy (which
// changes which symbol comes first) is left to Clone.
[[gnu::always_inline]] inline ObjHeader* CloneInPlace(ObjHeader* src) {
  if (src->classWord == kSymbolClassMarker) return nullptr;
  uint32_t size = GetObjectSize(src);
  ObjHeader* copy = AllocateInPlace(ObjectLength(size));
  if (!copy) return nullptr;
  memcpy(copy, src, kHeaderSize + size);
  copy->sizeWord &= ~(kMarkBit | kScannedBit);
  copy->reserved = 0;
  return copy;
}
#ifdef VEL_LOOP_CHECK
// The copy CloneInPlace made of src must be the last object of the heap,
// with src's size, flags, class and payload and no collector bits.
void CheckCloneInPlace(Ref src, Ref copy);
#endif

// The name the stringer calls, interned once while it stays the first of
// its name.
extern KnownSymbol StringerName;

void EnsureIntegerOperands();
// May collect (promotes an integer operand to a Real in place).
bool EnsureNumberOperands();
Ref Comparison(bool greater);
Ref SomethingOrEqual(bool greater);
Ref Aref(bool write);

Ref FqfnAdd();
Ref FqfnSubtract();
Ref FqfnAref();
Ref FqfnSetAref();
Ref FqfnEquals();
Ref FqfnNot();
Ref FqfnNotEquals();
Ref FqfnMultiply();
Ref FqfnDivide();
Ref FqfnDiv();
Ref FqfnLessThan();
Ref FqfnGreaterThan();
Ref FqfnGreaterOrEqual();
Ref FqfnLessOrEqual();
Ref FqfnBitAnd();
Ref FqfnBitOr();
Ref FqfnBitNot();
Ref FqfnNewIterator();
Ref FqfnLength();
Ref FqfnClone();
Ref FqfnSetClass();
Ref FqfnAddArraySlot();
Ref FqfnStringer();
Ref FqfnHasPath();
Ref FqfnClassOf();
