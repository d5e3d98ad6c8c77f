// Symbol hashing, comparison and interning.
//
// The index maps each name (ignoring case) to the first symbol of that name
// in heap order that Intern's walk would match. Symbols only ever join the
// heap at its end (Intern, Clone), so a new symbol never comes before an
// indexed one; everything that could reorder, remove or unmake symbols
// drops the index, and the next Intern rebuilds it with one walk. Open
// addressing with linear probing keeps equal names in heap order along a
// probe sequence. Entries are Refs; 0 is an empty entry.
#include "memory/symbol.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "host/haiku.h"
#include "memory/heap.h"

static inline unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

uint32_t SymbolHash(const char* name) {
  uint32_t sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) sum += Upper(*p);
  return sum * 0x9E3779B9u;
}

bool CStrEqual(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; p++, q++) {
    if (Upper(*p) != Upper(*q)) return false;
    if (*p == 0) return true;
  }
}

namespace {
Ref* Index = nullptr;
uint32_t IndexCapacity = 0;  // entries in the table, a power of two
uint32_t IndexMask = 0;      // entries in use minus 1
uint32_t IndexCount = 0;
bool IndexValid = false;

// The name's hash word and its place in the index, in one pass.
struct NameKey {
  uint32_t hash;
  uint32_t place;
  size_t length;
};
inline NameKey KeyOf(const char* name) {
  uint32_t sum = 0, mix = 2166136261u;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  for (; *p; p++) {
    unsigned char c = Upper(*p);
    sum += c;
    mix = (mix ^ c) * 16777619u;
  }
  mix ^= mix >> 15;
  return {sum * 0x9E3779B9u, mix, size_t(p - reinterpret_cast<const unsigned char*>(name))};
}

// What Intern's walk matches: a binary with the symbol marker, a hash word
// and a NUL inside the payload.
inline bool IsWalkSymbol(ObjHeader* o) {
  return o->classWord == kSymbolClassMarker && GetObjPrimClass(o) == kBinaryFlags && GetObjectSize(o) >= 5 &&
         memchr(ObjectPayload(o) + 4, 0, GetObjectSize(o) - 4);
}
inline bool Matches(ObjHeader* o, const char* name, uint32_t hash) {
  uint8_t* payload = ObjectPayload(o);
  return *reinterpret_cast<uint32_t*>(payload) == hash && CStrEqual(reinterpret_cast<const char*>(payload + 4), name);
}

// The first equal entry along the name's probe sequence, or the empty
// entry where the name would go.
inline Ref* Probe(const char* name, const NameKey& k, bool& found) {
  for (uint32_t i = k.place & IndexMask;; i = (i + 1) & IndexMask) {
    Ref e = Index[i];
    if (e == 0) {
      found = false;
      return &Index[i];
    }
    if (Matches(RefToObject(e), name, k.hash)) {
      found = true;
      return &Index[i];
    }
  }
}

// One walk in heap order; the first symbol of each name goes in. A symbol
// whose hash word is not its name's is never found by the walk and is left
// out. Returns false when the table cannot hold the symbols.
bool Rebuild() {
  IndexValid = false;
  if (!Index) return false;
  uint32_t symbols = 0;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o))
    if (IsWalkSymbol(o)) symbols++;
  uint64_t want = 1024;
  while (want < uint64_t(symbols) * 3) want *= 2;
  if (want > IndexCapacity) return false;
  IndexMask = uint32_t(want - 1);
  memset(Index, 0, size_t(want) * sizeof(Ref));
  IndexCount = 0;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) {
    if (!IsWalkSymbol(o)) continue;
    const char* name = reinterpret_cast<const char*>(ObjectPayload(o) + 4);
    NameKey k = KeyOf(name);
    if (*reinterpret_cast<uint32_t*>(ObjectPayload(o)) != k.hash) continue;
    bool found;
    Ref* e = Probe(name, k, found);
    if (found) continue;
    *e = PointerToRef(o);
    IndexCount++;
  }
  IndexValid = true;
  return true;
}

#ifdef VEL_FAST_CHECK
void CheckIntern(const char* name, uint32_t hash, Ref fast) {
  Ref walk = FindSymbolByWalk(name, hash);
  if (walk != fast) {
    fprintf(stderr, "Intern: the symbol index gives %08x for \"%s\", the heap walk %08x\n", fast, name, walk);
    abort();
  }
}

#endif
}  // namespace

uint32_t SymbolNameMix(const char* name) { return KeyOf(name).place; }

void SymbolIndexSetUp() {
  Index = nullptr;
  IndexCapacity = 0;
  IndexValid = false;
  // At most one symbol per 24 bytes of the block, at most a third full.
  uint64_t symbols = uint64_t(HeapLimit - Heap) / 24 + 1;
  uint64_t entries = 1024;
  while (entries < symbols * 3 && entries < (uint64_t(1) << 26)) entries *= 2;
  void* table = HaikuAllocateBlock(entries * sizeof(Ref));
  if (!table) return;
  Index = static_cast<Ref*>(table);
  IndexCapacity = uint32_t(entries);
}

uint32_t SymbolEpoch = 1;
KnownSymbol ProtoSymbol{"_proto"};
KnownSymbol ParentSymbol{"_parent"};
KnownSymbol NextArgFrameSymbol{"_nextArgFrame"};
KnownSymbol ClassSymbol{"class"};

NamePair NamePairs[kNamePairs];

#ifdef VEL_FAST_CHECK
void CheckNamePair(Ref p, Ref q, bool match) {
  if (match != CStrEqual(SymbolName(p), SymbolName(q))) {
    fprintf(stderr, "SymbolsMatch: the remembered answer for %08x and %08x is wrong\n", p, q);
    abort();
  }
}
#endif

bool SymbolNamesMatch(Ref p, Ref q) {
  NamePair& n = NamePairFor(p, q);
  if (n.p == p && n.q == q && n.epoch == SymbolEpoch) {
#ifdef VEL_FAST_CHECK
    CheckNamePair(p, q, n.match);
#endif
    return n.match;
  }
  bool match = CStrEqual(SymbolName(p), SymbolName(q));
  n = {p, q, SymbolEpoch, match};
  return match;
}

// The test of a Ref that is not the remembered one: it is remembered when
// it matches.
bool MatchKnownSymbol(Ref r, KnownSymbol& k) {
  if (!SymbolMatchesString(r, k.name)) return false;
  k.sym = r;
  k.epoch = SymbolEpoch;
  return true;
}

void SymbolIndexDrop() {
  IndexValid = false;
  SymbolEpoch++;
  RecordEpoch++;
}

#ifdef VEL_FAST_CHECK
void CheckKnownSymbol(const KnownSymbol& k) {
  Ref walk = FindSymbolByWalk(k.name, SymbolHash(k.name));
  if (walk != k.sym) {
    fprintf(stderr, "Intern: the remembered symbol %08x for \"%s\" is not the heap walk's %08x\n", k.sym, k.name, walk);
    abort();
  }
}

void KnownClassFails(const KnownSymbol& k) {
  fprintf(stderr, "SymbolMatchesString: the remembered class %08x is not named \"%s\"\n", k.sym, k.name);
  abort();
}
#endif

void SymbolIndexAdjust(Ref threshold, int32_t displacement) {
  SymbolEpoch++;
  RecordEpoch++;
  if (!IndexValid) return;
  for (uint32_t i = 0; i <= IndexMask; i++)
    if (Index[i] >= threshold && IsHeapPtr(Index[i])) Index[i] += Ref(displacement);
}

Ref FindSymbolByWalk(const char* name, uint32_t hash) {
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o))
    if (IsWalkSymbol(o) && Matches(o, name, hash)) return PointerToRef(o);
  return 0;
}

Ref Intern(const char* name) {
  NameKey k = KeyOf(name);
  if (!IndexValid) Rebuild();
  if (IndexValid) {
    bool found;
    Ref* e = Probe(name, k, found);
#ifdef VEL_FAST_CHECK
    CheckIntern(name, k.hash, found ? *e : 0);
#endif
    if (found) return *e;
  } else {
    Ref r = FindSymbolByWalk(name, k.hash);
    if (r) return r;
  }
  ObjHeader* o = AllocateObject(int32_t(4 + k.length + 1), kBinaryFlags);
  o->classWord = kSymbolClassMarker;
  uint8_t* payload = ObjectPayload(o);
  memcpy(payload, &k.hash, 4);
  memcpy(payload + 4, name, k.length + 1);
  Ref sym = PointerToRef(o);
  // A collection during the allocation dropped the index; otherwise the
  // new symbol, the last in the heap, is the first of its name.
  if (IndexValid) {
    if ((IndexCount + 1) * 3 > IndexMask + 1) {
      IndexValid = false;
    } else {
      bool found;
      Ref* e = Probe(name, k, found);
      *e = sym;
      IndexCount++;
    }
  }
  return sym;
}

bool SymbolMatchesString(Ref r, const char* name) {
  return IsSymbol(r) && CStrEqual(SymbolName(r), name);
}
