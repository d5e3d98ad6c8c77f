// The lookup walks. Owns LookupImplementor.
#include "frames/lookup.h"
#include <cstdio>
#include <cstdlib>
#include "frames/frame.h"
#include "memory/refstack.h"
#include "memory/symbol.h"

Ref LookupImplementor = NILREF;

// Longest chain followed before a cycle is assumed.
constexpr int kMaxChain = 100000;

static inline bool EndsWalk(Ref f) { return f == NILREF || IsMagicPointer(f); }
static inline void CheckLink(Ref f, const char* who) {
  if (!IsFrame(f)) {
    fputs(who, stderr);
    Crash(": chain slot does not hold a frame");
  }
}

Ref OneSlotLookup(Ref start, Ref name, Ref chain) {
  Ref f = start;
  for (int n = 0; !EndsWalk(f); n++) {
    CheckLink(f, "OneSlotLookup");
    if (n > kMaxChain) Crash("OneSlotLookup: chain too long");
    Ref v = GetSlot(f, name);
    if (GetSlotSuccess) {
      LookupImplementor = f;
      return v;
    }
    f = GetSlot(f, chain);
  }
  GetSlotSuccess = false;
  return NILREF;
}

// Interns a chain name while keeping the start and name on the stack.
static Ref InternKeeping(Ref& start, Ref& name, KnownSymbol& chain) {
  PushRef(start);
  PushRef(name);
  Ref sym = InternKnown(chain);
  name = PopRef();
  start = PopRef();
  return sym;
}

Ref ProtoLookup(Ref start, Ref name) {
  Ref proto = InternKeeping(start, name, ProtoSymbol);
  return OneSlotLookup(start, name, proto);
}

Ref LexicalLookup(Ref start, Ref name) {
  Ref link = InternKeeping(start, name, NextArgFrameSymbol);
  return OneSlotLookup(start, name, link);
}

// Finds p of the _parent chain whose _proto chain holds name; the slot's
// value and its frame come back through the out parameters.
static bool FullSearch(Ref start, Ref name, Ref proto, Ref parent, Ref* holder, Ref* value, const char* who) {
  Ref p = start;
  for (int n = 0; !EndsWalk(p); n++) {
    CheckLink(p, who);
    Ref q = p;
    for (int m = 0; !EndsWalk(q); m++) {
      CheckLink(q, who);
      if (n + m > kMaxChain) {
        fputs(who, stderr);
        Crash(": chain too long");
      }
      Ref v = GetSlot(q, name);
      if (GetSlotSuccess) {
        LookupImplementor = q;
        *holder = p;
        *value = v;
        return true;
      }
      q = GetSlot(q, proto);
    }
    p = GetSlot(p, parent);
  }
  GetSlotSuccess = false;
  return false;
}

#ifdef VEL_FAST_CHECK
// The walk of the general lookup must find what the cached walk found, in
// the same frame.
static void CheckFullLookup(Ref start, Ref name, Ref fast) {
  bool success = GetSlotSuccess;
  Ref implementor = LookupImplementor;
  Ref holder, value = NILREF;
  bool found = FullSearch(start, name, ProtoSymbol.sym, ParentSymbol.sym, &holder, &value, "FullLookup");
  if (found != success || value != fast || LookupImplementor != implementor) {
    fprintf(stderr, "FullLookup: the cached walk gives 0x%X, the full walk 0x%X\n", unsigned(fast), unsigned(value));
    abort();
  }
  if (!found) LookupImplementor = implementor;
}
#endif

Ref FullLookup(Ref start, Ref name) {
  // The walk answered by the lookup cache, when the pushes below would not
  // overflow the stack and the interning would make nothing.
  Ref v;
  if (RefSP < kRefStackSize - 3 && CachedFullLookup(start, name, &v)) {
#ifdef VEL_FAST_CHECK
    CheckFullLookup(start, name, v);
#endif
    return v;
  }
  PushRef(start);
  PushRef(name);
  Ref proto = InternKnown(ProtoSymbol);
  PushRef(proto);
  Ref parent = InternKnown(ParentSymbol);
  proto = PopRef();
  name = PopRef();
  start = PopRef();
  Ref holder, value;
  Ref saved = LookupImplementor;
  if (FullSearch(start, name, proto, parent, &holder, &value, "FullLookup")) return value;
  LookupImplementor = saved;
  return NILREF;
}

bool LexicalAssignment(Ref start, Ref name, Ref value) {
  Ref f = start;
  for (int n = 0; !EndsWalk(f); n++) {
    CheckLink(f, "LexicalAssignment");
    if (n > kMaxChain) Crash("LexicalAssignment: chain too long");
    GetSlot(f, name);
    if (GetSlotSuccess) {
      SetSlot(f, name, value);
      return true;
    }
    if (GetNumSlots(RefToObject(f)) < 1) Crash("LexicalAssignment: arg frame has no lexical link");
    f = GetArrayElement(f, 0);
  }
  return false;
}

bool Assignment(Ref start, Ref name, Ref value) {
  PushRef(start);
  PushRef(name);
  PushRef(value);
  Ref proto = InternKnown(ProtoSymbol);
  PushRef(proto);
  Ref parent = InternKnown(ParentSymbol);
  proto = PopRef();
  value = PopRef();
  name = PopRef();
  start = PopRef();
  Ref holder, found;
  Ref saved = LookupImplementor;
  if (!FullSearch(start, name, proto, parent, &holder, &found, "Assignment")) return false;
  LookupImplementor = saved;
  SetSlot(holder, name, value);
  return true;
}
