// Class tests of the instruction loop's fast paths.
#pragma once
#include "memory/symbol.h"

// Whether a class is String (its name matched ignoring case, as
// SymbolMatchesString matches it): one comparison once the symbol has
// matched, while SymbolEpoch is unchanged.
extern KnownSymbol StringClass;
[[gnu::always_inline]] inline bool IsStringClass(Ref cls) { return IsKnownSymbol(cls, StringClass); }
