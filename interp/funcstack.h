// The function stack, the six call kinds and the current-function
// pointers.
//
// An entry's five Ref fields are roots; pc is not. While an entry's
// function is still nil it is being set up, and UpdateGlobalPointers leaves
// the current-function pointers alone.
#pragma once
#include "memory/ref.h"

constexpr int kFuncStackSize = 16;

struct FuncEntry {
  Ref function;
  uint32_t pc;  // 16-bit byte index of the next instruction
  Ref locals;
  Ref receiver;
  Ref implementor;
  Ref name;
};

enum CallKind : uint32_t {
  kSend = 0,
  kSendIfDefined = 1,
  kResend = 2,
  kResendIfDefined = 3,
  kCall = 4,
  kInvoke = 5,
};

extern FuncEntry FuncStack[kFuncStackSize];
extern int32_t FuncSP;
// True while PushFunction is setting up the top entry. The entry's fields
// are roots from the start, but a fatal report made on the way (a lookup
// that meets a broken chain, an allocation that fails) does not list it.
extern bool EntryUnderConstruction;
// Raw addresses derived from the current entry, refreshed by
// UpdateGlobalPointers after every call, return and object move.
extern ObjHeader* CurInstructions;
extern ObjHeader* CurLiterals;
extern ObjHeader* CurLocals;
// Set while the collector slides objects: the Refs of the current entry may
// not be rewritten yet, so the pointers are refreshed when it is done.
extern bool CompactionUnderway;

// May collect.
void PushFunction(uint32_t kind, uint32_t count);
// Called by the object memory after every collection and every move (and
// so, through the walk of the roots, after every rewrite of Refs): it
// refreshes the pointers and counts the change in HeapEpoch.
void UpdateGlobalPointers();
// The same refresh after a call or a return, where nothing moved.
void UpdateCurrentPointers();

// Counts the collections, moves and rewrites of the heap. While it stays the
// same every heap object keeps its address and its contents except slot
// values and binary bytes, and no heap symbol comes or goes before another:
// new objects go at the end.
extern uint32_t HeapEpoch;

// Intern of a fixed name, remembered until the heap changes. While the
// epoch holds, the remembered symbol is still the first heap symbol of that
// name (symbols cannot be renamed in place, and new ones come after it), so
// the result is the one Intern would give, and nothing is allocated.
struct InternCache {
  Ref symbol;
  uint32_t epoch;
  uint32_t hash;  // of the name, once it is known
};
// May collect (when the cache is stale).
Ref CachedIntern(InternCache& cache, const char* name);
Ref IgfnPerform();
Ref IgfnApply();
