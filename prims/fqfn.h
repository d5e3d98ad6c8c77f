// The freq-func primitives of the bytecode: operands on the reference
// stack (the right operand on top), one Ref back; a primitive that started
// a NewtonScript call, whose result takes its place, returns StartedCall().
#pragma once
#include "memory/ref.h"

typedef Ref (*FqfnFunction)();
constexpr int kNumFqfn = 25;
extern const FqfnFunction Fqfn[kNumFqfn];
extern const int8_t kFqfnOperands[kNumFqfn];

// May collect.
void CallFqfn(uint32_t index);
// What the class-of primitive gives for v, when it would intern nothing;
// false otherwise. Never allocates.
bool KnownClassOf(Ref v, Ref* cls);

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
