// Built-ins on integers, characters and numbers.
#include <cmath>
#include "builtins/igfn.h"
#include "memory/refstack.h"
#include "prims/fqfn.h"

Ref IgfnShl() {
  if (!IsInteger(IgfnPar[0]) || !IsInteger(IgfnPar[1])) Crash("IgfnShl: << only takes integers");
  uint32_t v = uint32_t(RefToInteger(IgfnPar[0]));
  // The mask keeps the count within 0 to 31, where a C++ shift is defined: a count of 33 shifts by
  // 1, and -1 by 31.
  return IntegerToRef(int32_t(v << (RefToInteger(IgfnPar[1]) & 31)));
}

Ref IgfnShr() {
  if (!IsInteger(IgfnPar[0]) || !IsInteger(IgfnPar[1])) Crash("IgfnShr: >> only takes integers");
  // The operand stays signed, so the shift copies the sign bit: -5 >> 1 gives -3, not -2.
  return IntegerToRef(RefToInteger(IgfnPar[0]) >> (RefToInteger(IgfnPar[1]) & 31));
}

Ref IgfnBNot() {
  // FqfnBitNot takes its operand from the ref stack, not from IgfnPar.
  PushRef(IgfnPar[0]);
  return FqfnBitNot();
}

Ref IgfnChr() {
  if (!IsInteger(IgfnPar[0])) Crash("IgfnChr: expected an integer");
  // Only the low 16 bits count: 65601 (0x10041) gives character 0x41, and -1 gives 0xFFFF.
  return CharacterToRef(uint32_t(RefToInteger(IgfnPar[0])) & 0xFFFF);
}

Ref IgfnOrd() {
  if (!IsCharacter(IgfnPar[0])) Crash("IgfnOrd: expected a character");
  return IntegerToRef(int32_t(RefToCharacter(IgfnPar[0])));
}

// The result takes the sign of the dividend: -7 mod 3 is -1, and 7 mod -3 is 1.
Ref IgfnMod() {
  if (!IsInteger(IgfnPar[0]) || !IsInteger(IgfnPar[1])) Crash("IgfnMod: mod only takes integers");
  int32_t d = RefToInteger(IgfnPar[1]);
  if (d == 0) Crash("IgfnMod: division by zero");
  // 30-bit operands: the 32-bit remainder cannot overflow.
  return IntegerToRef(RefToInteger(IgfnPar[0]) % d);
}

Ref IgfnNegate() {
  Ref v = IgfnPar[0];
  // The most negative integer, -536870912, has no 30-bit opposite and wraps back to itself.
  if (IsInteger(v)) return IntegerToRef(int32_t(0u - uint32_t(RefToInteger(v))));
  if (IsReal(v)) return MakeReal(-GetReal(v));
  Crash("IgfnNegate: expected real or integer");
}

Ref IgfnFloor() {
  Ref v = IgfnPar[0];
  if (IsInteger(v)) return v;
  if (!IsReal(v)) Crash("IgfnFloor: parameter must be real or integer");
  // Rounds toward minus infinity, so -2.5 gives -3, where a plain cast would give -2.
  double f = std::floor(GetReal(v));
  // Out-of-range conversions give the most negative 32-bit integer, as the
  // x86 conversion does; it wraps to 0.
  int32_t i = (std::isnan(f) || f < -2147483648.0 || f > 2147483647.0) ? INT32_MIN : int32_t(f);
  return IntegerToRef(i);
}

Ref IgfnReal() {
  if (!IsInteger(IgfnPar[0])) Crash("IgfnReal: parameter must be integer");
  return MakeReal(double(RefToInteger(IgfnPar[0])));
}
