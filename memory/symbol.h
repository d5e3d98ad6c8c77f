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
// Changes whenever a symbol Ref may stop being the first of its name or
// stop naming a symbol at all: symbols moved or freed, a clone of a symbol,
// a symbol unmade. A remembered answer of Intern for a fixed name holds
// while it is unchanged (a new symbol of the name would come later).
extern uint32_t SymbolEpoch;
// The names of two symbols of one hash word compared, remembered for the
// pair while SymbolEpoch is unchanged (a symbol's name never changes).
bool SymbolNamesMatch(Ref p, Ref q);
struct NamePair {
  Ref p, q;
  uint32_t epoch;
  bool match;
};
constexpr uint32_t kNamePairs = 64;
extern NamePair NamePairs[kNamePairs];
inline NamePair& NamePairFor(Ref p, Ref q) { return NamePairs[(p * 0x9E3779B1u ^ q) >> 26]; }
#ifdef VEL_FAST_CHECK
void CheckNamePair(Ref p, Ref q, bool match);
#endif
// The answer for a pair met before is looked up inline (two symbols of one
// name, one of a package and one interned, meet at every class test).
[[gnu::always_inline]] inline bool SymbolsMatch(Ref p, Ref q) {
  if (p == q) return true;
  const NamePair& n = NamePairFor(p, q);
  if (n.p == p && n.q == q && n.epoch == SymbolEpoch) {
#ifdef VEL_FAST_CHECK
    CheckNamePair(p, q, n.match);
#endif
    return n.match;
  }
  return SymbolHashWord(p) == SymbolHashWord(q) && SymbolNamesMatch(p, q);
}
// May collect. The name must not lie inside a heap object.
Ref Intern(const char* name);
// The specified search: the first matching symbol of a walk of the heap,
// or 0 when there is none. Allocates nothing.
Ref FindSymbolByWalk(const char* name, uint32_t hash);
bool SymbolMatchesString(Ref r, const char* name);
// A hash of the name that ignores ASCII case like CStrEqual and spreads
// names of equal hash words (anagrams, numbered names) apart.
uint32_t SymbolNameMix(const char* name);

// The symbol index. Its table is taken from the arena with the collector's
// tables; without it Intern walks the heap. The index is rebuilt by one
// walk after anything that may change which symbol comes first: a
// collection, a clone of a symbol, an object losing the symbol marker, a
// ReplaceObject; a resize that moves objects adjusts its entries instead.
void SymbolIndexSetUp();
void SymbolIndexDrop();
void SymbolIndexAdjust(Ref threshold, int32_t displacement);

struct KnownSymbol {
  const char* name;
  Ref sym = 0;
  uint32_t epoch = 0;
};
#ifdef VEL_FAST_CHECK
void CheckKnownSymbol(const KnownSymbol& k);
[[noreturn]] void KnownClassFails(const KnownSymbol& k);
#endif
// Intern (k.name), remembered. May collect when the symbol is made.
inline Ref InternKnown(KnownSymbol& k) {
  if (k.sym && k.epoch == SymbolEpoch) {
#ifdef VEL_FAST_CHECK
    CheckKnownSymbol(k);
#endif
    return k.sym;
  }
  Ref sym = Intern(k.name);
  k.sym = sym;
  k.epoch = SymbolEpoch;
  return sym;
}
// Names the machine interns on every lookup and call.
extern KnownSymbol ProtoSymbol, ParentSymbol, NextArgFrameSymbol, ClassSymbol;

// SymbolMatchesString (r, k.name) for a class test: a Ref that matched
// once matches while SymbolEpoch is unchanged.
bool MatchKnownSymbol(Ref r, KnownSymbol& k);
[[gnu::always_inline]] inline bool IsKnownSymbol(Ref r, KnownSymbol& k) {
  if (r == k.sym && k.epoch == SymbolEpoch) {
#ifdef VEL_FAST_CHECK
    if (!SymbolMatchesString(r, k.name)) KnownClassFails(k);
#endif
    return true;
  }
  return MatchKnownSymbol(r, k);
}
