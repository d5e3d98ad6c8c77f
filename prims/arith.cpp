// Arithmetic and bitwise primitives with the operand checks they share.
// Integers wrap to 30 bits; Reals follow IEEE double arithmetic.
#include "memory/refstack.h"
#include "prims/fqfn.h"

void EnsureIntegerOperands() {
  if (!IsInteger(RefStackAt(0)) || !IsInteger(RefStackAt(1)))
    Crash("EnsureIntegerOperands: expected both integer operands");
}

// Leaves both operands on the stack as the same kind: true means two Reals, false two integers.
// Callers choose their GetReal or RefToInteger path by this result.
bool EnsureNumberOperands() {
  Ref right = RefStackAt(0), left = RefStackAt(1);
  bool rightReal = IsReal(right), leftReal = IsReal(left);
  if (!rightReal && !IsInteger(right)) Crash("EnsureNumberOperands: invalid upper operand");
  if (!leftReal && !IsInteger(left)) Crash("EnsureNumberOperands: invalid lower operand");
  if (rightReal == leftReal) return rightReal;
  // A mixed pair has its integer replaced in its own stack slot, so 1 + 2.5 is computed as 1.0 +
  // 2.5.
  if (rightReal) {
    Ref r = MakeReal(double(RefToInteger(RefStack[RefSP - 1])));
    RefStack[RefSP - 1] = r;
  } else {
    Ref r = MakeReal(double(RefToInteger(RefStack[RefSP])));
    RefStack[RefSP] = r;
  }
  return true;
}

enum class Arith { kAdd, kSub, kMul };

static Ref Arithmetic(Arith op) {
  if (EnsureNumberOperands()) {
    // The right operand is on top and pops first; the order matters for subtraction.
    double r = GetReal(PopRef());
    double l = GetReal(PopRef());
    return MakeReal(op == Arith::kAdd ? l + r : op == Arith::kSub ? l - r : l * r);
  }
  // Unsigned arithmetic makes overflow wrap instead of being undefined; the low 32 bits match the
  // signed result.
  uint32_t r = uint32_t(RefToInteger(PopRef()));
  uint32_t l = uint32_t(RefToInteger(PopRef()));
  uint32_t v = op == Arith::kAdd ? l + r : op == Arith::kSub ? l - r : l * r;
  return IntegerToRef(int32_t(v));
}

Ref FqfnAdd() { return Arithmetic(Arith::kAdd); }
Ref FqfnSubtract() { return Arithmetic(Arith::kSub); }
Ref FqfnMultiply() { return Arithmetic(Arith::kMul); }

Ref FqfnDivide() {
  if (EnsureNumberOperands()) {
    double r = GetReal(PopRef());
    double l = GetReal(PopRef());
    return MakeReal(l / r);
  }
  int64_t r = RefToInteger(PopRef());
  int64_t l = RefToInteger(PopRef());
  if (r == 0) Crash("FqfnDivide: integer division by zero");
  // An exact quotient stays an integer, otherwise it becomes a Real: 6 / 2 gives 3, 7 / 2 gives
  // 3.5.
  if (l % r == 0) return IntegerToRef64(l / r);
  return MakeReal(double(l) / double(r));
}

Ref FqfnDiv() {
  EnsureIntegerOperands();
  int64_t r = RefToInteger(PopRef());
  int64_t l = RefToInteger(PopRef());
  if (r == 0) Crash("FqfnDiv: division by zero");
  // Truncates toward zero: -7 and 2 give -3.
  return IntegerToRef64(l / r);
}

Ref FqfnBitAnd() {
  EnsureIntegerOperands();
  Ref r = PopRef();
  Ref l = PopRef();
  // Integer tag bits are zero, so combining whole Refs keeps a valid integer: 12 and 10 are words
  // 48 and 40, giving 32, which is 8.
  return l & r;
}

Ref FqfnBitOr() {
  EnsureIntegerOperands();
  Ref r = PopRef();
  Ref l = PopRef();
  return l | r;
}

Ref FqfnBitNot() {
  Ref v = PopRef();
  if (!IsInteger(v)) Crash("FqfnBitNot: expected an integer");
  // Inverting also sets the tag bits, so they are cleared again: 5 is word 20, which becomes -21,
  // then -24, or -6.
  return ~v & ~kTagMask;
}

// Only NILREF counts as false; integer 0 is true here.
Ref FqfnNot() { return BooleanToRef(PopRef() == NILREF); }
