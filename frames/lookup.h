// Inheritance lookup and assignment along _proto, _parent and
// _nextArgFrame. A walk ends at nil or a magic pointer; any other value
// that is not a frame ends the run with a fatal report.
#pragma once
#include "frames/frame.h"
#include "memory/ref.h"
#include "memory/symbol.h"

// Set by every successful lookup to the frame where the slot was found.
// Not a root: read it at once.
extern Ref LookupImplementor;

Ref OneSlotLookup(Ref start, Ref name, Ref chain);
// May collect (they intern their chain slot names first).
Ref ProtoLookup(Ref start, Ref name);
Ref LexicalLookup(Ref start, Ref name);
Ref FullLookup(Ref start, Ref name);
// May collect.
bool LexicalAssignment(Ref start, Ref name, Ref value);
bool Assignment(Ref start, Ref name, Ref value);

// ProtoLookup (start, name) of a frame and a symbol, when the symbol
// `_proto` needs no interning and the lookup cache answers every step of
// the walk (at most kCachedProtoSteps frames): true, with the value in
// *value and GetSlotSuccess and LookupImplementor set as ProtoLookup sets
// them. False: nothing is changed; ProtoLookup decides (a cache miss, a
// link that is not a frame, a longer walk).
constexpr int kCachedProtoSteps = 16;
// True when ProtoLookup would intern `_proto` without making it (and so
// without allocating).
[[gnu::always_inline]] inline bool ProtoSymbolKnown() {
  if (ProtoSymbol.sym == 0 || ProtoSymbol.epoch != SymbolEpoch) return false;
#ifdef VEL_FAST_CHECK
  CheckKnownSymbol(ProtoSymbol);
#endif
  return true;
}
// The first probe, of name in start, tries the copy at site (when not null)
// first.
[[gnu::always_inline]] inline bool CachedProtoLookup(Ref start, Ref name, Ref* value, SlotCacheEntry* site = nullptr) {
  if (!IsSymbol(name) || !ProtoSymbolKnown()) return false;
  const Ref proto = ProtoSymbol.sym;
  Ref f = start;
  for (int step = 0; step < kCachedProtoSteps; step++) {
    if (!IsFrame(f)) return false;
    ObjHeader* o = RefToObject(f);
    int32_t i = step == 0 && site ? SiteSlotProbe(site, o, name) : SlotCacheProbe(o, name);
    if (i == kSlotNotCached) return false;
    if (i >= 0) {
      *value = ObjectSlots(o)[i];
      GetSlotSuccess = true;
      LookupImplementor = f;
      return true;
    }
    i = SlotCacheProbe(o, proto);
    if (i == kSlotNotCached) return false;
    Ref next = i >= 0 ? ObjectSlots(o)[i] : NILREF;
    if (next == NILREF || IsMagicPointer(next)) {
      *value = NILREF;
      GetSlotSuccess = false;
      return true;
    }
    f = next;
  }
  return false;
}
