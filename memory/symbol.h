// Symbols: binaries of class 0x55552 holding a hash word and a NUL-ended
// name. Compared by hash and name ignoring ASCII case, never by address.
// The heap is the symbol table: Intern returns the first symbol of the name
// in heap order. An index (memory/symbol.cpp) finds it without walking.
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
// The specified search: the first matching symbol of a walk of the heap,
// or 0 when there is none. Allocates nothing.
Ref FindSymbolByWalk(const char* name, uint32_t hash);
bool SymbolMatchesString(Ref r, const char* name);

// The symbol index. Its table is taken from the arena with the collector's
// tables; without it Intern walks the heap. The index is rebuilt by one
// walk after anything that may change which symbol comes first: a
// collection, a clone of a symbol, an object losing the symbol marker, a
// ReplaceObject; a resize that moves objects adjusts its entries instead.
void SymbolIndexSetUp();
void SymbolIndexDrop();
void SymbolIndexAdjust(Ref threshold, int32_t displacement);
