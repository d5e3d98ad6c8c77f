// Equality and ordering. Ordering of two Strings is delegated to global
// functions that packages define (_StrLessThan and friends).
#include "interp/funcstack.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "prims/fqfn.h"

Ref FqfnEquals() {
  Ref right = RefStackAt(0), left = RefStackAt(1);
  if (left == right) {
    RefSP -= 2;
    return TRUEREF;
  }
  if (IsNumber(left) && IsNumber(right)) {
    if (EnsureNumberOperands()) {
      double r = GetReal(PopRef());
      double l = GetReal(PopRef());
      return BooleanToRef(l == r);
    }
    RefSP -= 2;
    return NILREF;
  }
  RefSP -= 2;
  if (IsSymbol(left) && IsSymbol(right)) return BooleanToRef(SymbolsMatch(left, right));
  return NILREF;
}

Ref FqfnNotEquals() {
  PushRef(FqfnEquals());
  return FqfnNot();
}

// The functions' names, interned once while they stay the first of their
// name.
static KnownSymbol kGreaterThanName{"_StrGreaterThan"}, kLessThanName{"_StrLessThan"},
    kGreaterOrEqualName{"_StrGreaterOrEqual"}, kLessOrEqualName{"_StrLessOrEqual"};

// Starts the package-defined global function for two Strings; its result
// takes the place of the two operands, which become its arguments.
static Ref DelegateStrings(KnownSymbol& function) {
  PushRef(InternKnown(function));
  PushFunction(kCall, 2);
  return StartedCall();
}

Ref Comparison(bool greater) {
  Ref right = RefStackAt(0), left = RefStackAt(1);
  if (IsNumber(left) && IsNumber(right)) {
    if (EnsureNumberOperands()) {
      double r = GetReal(PopRef());
      double l = GetReal(PopRef());
      return BooleanToRef(greater ? l > r : l < r);
    }
    int32_t r = RefToInteger(PopRef());
    int32_t l = RefToInteger(PopRef());
    return BooleanToRef(greater ? l > r : l < r);
  }
  if (IsCharacter(left) && IsCharacter(right)) {
    RefSP -= 2;
    return BooleanToRef(greater ? left > right : left < right);
  }
  if (IsString(left) && IsString(right))
    return greater ? DelegateStrings(kGreaterThanName) : DelegateStrings(kLessThanName);
  Crash("Comparison: invalid operands");
}

Ref SomethingOrEqual(bool greater) {
  Ref right = RefStackAt(0), left = RefStackAt(1);
  if (IsString(left) && IsString(right))
    return greater ? DelegateStrings(kGreaterOrEqualName)
                   : DelegateStrings(kLessOrEqualName);
  PushRef(left);
  PushRef(right);
  if (Comparison(greater) == TRUEREF) {
    RefSP -= 2;
    return TRUEREF;
  }
  return FqfnEquals() == TRUEREF ? TRUEREF : NILREF;
}

Ref FqfnLessThan() { return Comparison(false); }
Ref FqfnGreaterThan() { return Comparison(true); }
Ref FqfnLessOrEqual() { return SomethingOrEqual(false); }
Ref FqfnGreaterOrEqual() { return SomethingOrEqual(true); }
