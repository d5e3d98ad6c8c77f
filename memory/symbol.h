// Symbols: binaries of class 0x55552 holding a hash word and a NUL-ended
// name. Compared by hash and name ignoring ASCII case, never by address.
// The heap is the symbol table: Intern walks it.
#pragma once
#include "memory/ref.h"

uint32_t SymbolHash(const char* name);
bool CStrEqual(const char* a, const char* b);
inline uint32_t SymbolHashWord(Ref sym) { return *reinterpret_cast<uint32_t*>(ObjectPayload(RefToObject(sym))); }
// Valid until the next allocation for a heap symbol.
inline const char* SymbolName(Ref sym) {
  return reinterpret_cast<const char*>(ObjectPayload(RefToObject(sym)) + 4);
}
inline bool SymbolsMatch(Ref p, Ref q) {
  if (p == q) return true;
  return SymbolHashWord(p) == SymbolHashWord(q) && CStrEqual(SymbolName(p), SymbolName(q));
}
// May collect. The name must not lie inside a heap object.
Ref Intern(const char* name);
bool SymbolMatchesString(Ref r, const char* name);
