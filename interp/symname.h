// SymbolMatchesString for a name made of letters only, without a call: a
// byte matches a lower-case letter ignoring case exactly when it equals the
// letter with bit 5 set.
#pragma once
#include "memory/symbol.h"

// lower: the name in lower case, n letters long.
inline bool SymbolIsLetters(Ref r, const char* lower, uint32_t n) {
  if (!IsSymbol(r)) return false;
  ObjHeader* o = RefToObject(r);
  if (GetObjectSize(o) < 4 + n + 1) return SymbolMatchesString(r, lower);
  const uint8_t* p = ObjectPayload(o) + 4;
  for (uint32_t i = 0; i < n; i++)
    if ((p[i] | 0x20) != uint8_t(lower[i])) return false;
  return p[n] == 0;
}

// Whether a class is String (its name matched ignoring case, as
// SymbolMatchesString matches it): one comparison once the symbol has
// matched, while SymbolEpoch is unchanged.
extern KnownSymbol StringClass;
[[gnu::always_inline]] inline bool IsStringClass(Ref cls) { return IsKnownSymbol(cls, StringClass); }
