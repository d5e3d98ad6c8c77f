// The Fqfn table in bytecode numbering, and its dispatcher.
#include "prims/fqfn.h"
#include "memory/refstack.h"

const FqfnFunction Fqfn[kNumFqfn] = {
    FqfnAdd,            // 0
    FqfnSubtract,       // 1
    FqfnAref,           // 2
    FqfnSetAref,        // 3
    FqfnEquals,         // 4
    FqfnNot,            // 5
    FqfnNotEquals,      // 6
    FqfnMultiply,       // 7
    FqfnDivide,         // 8
    FqfnDiv,            // 9
    FqfnLessThan,       // 10
    FqfnGreaterThan,    // 11
    FqfnGreaterOrEqual, // 12
    FqfnLessOrEqual,    // 13
    FqfnBitAnd,         // 14
    FqfnBitOr,          // 15
    FqfnBitNot,         // 16
    FqfnNewIterator,    // 17
    FqfnLength,         // 18
    FqfnClone,          // 19
    FqfnSetClass,       // 20
    FqfnAddArraySlot,   // 21
    FqfnStringer,       // 22
    FqfnHasPath,        // 23
    FqfnClassOf,        // 24
};

// How many operands each entry takes from the reference stack.
const int8_t kFqfnOperands[kNumFqfn] = {
    2, 2, 2, 3, 2, 1, 2, 2, 2, 2,  // add .. div
    2, 2, 2, 2, 2, 2, 1, 2, 1, 1,  // < .. clone
    2, 2, 1, 2, 1,                 // set-class .. class-of
};

void CallFqfn(uint32_t index) {
  if (index > 24) Crash("CallFqfn: invalid primitive function index");
  // Every entry finds all of its operands before it looks at any.
  if (RefSP + 1 < kFqfnOperands[index]) Crash("PopRef: Ref stack underflow");
  Ref r = Fqfn[index]();
  if (!TakeStartedCall()) PushRef(r);
}
