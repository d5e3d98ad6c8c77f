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

// Walks answered by the lookup cache. Each gives what the walk of the same
// name gives, when the names of its chain slots need no interning (so the
// general walk would not allocate) and the cache answers every probe, in
// at most kCachedProtoSteps frames along each chain: true, with the value
// in *value and GetSlotSuccess and LookupImplementor as the general walk
// sets them. False: the general walk decides (a cache miss, a link that is
// not a frame, a longer walk); what a partial walk set, it sets again.
constexpr int kCachedProtoSteps = 16;
// True when k is interned already, so InternKnown (k) makes nothing.
[[gnu::always_inline]] inline bool SymbolKnown(KnownSymbol& k) {
  if (k.sym == 0 || k.epoch != SymbolEpoch) return false;
#ifdef VEL_FAST_CHECK
  CheckKnownSymbol(k);
#endif
  return true;
}
[[gnu::always_inline]] inline bool ProtoSymbolKnown() { return SymbolKnown(ProtoSymbol); }

// OneSlotLookup (start, name, chain); the first probe, of name in start,
// tries the copy at site (when not null) first.
[[gnu::always_inline]] inline bool CachedOneSlotLookup(Ref start, Ref name, Ref chain, Ref* value,
                                                       SlotCacheEntry* site = nullptr) {
  Ref f = start;
  for (int step = 0; step < kCachedProtoSteps; step++) {
    if (f == NILREF || IsMagicPointer(f)) {
      *value = NILREF;
      GetSlotSuccess = false;
      return true;
    }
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
    i = SlotCacheProbe(o, chain);
    if (i == kSlotNotCached) return false;
    f = i >= 0 ? ObjectSlots(o)[i] : NILREF;
  }
  return false;
}

// ProtoLookup (start, name) of a frame and a symbol.
[[gnu::always_inline]] inline bool CachedProtoLookup(Ref start, Ref name, Ref* value, SlotCacheEntry* site = nullptr) {
  if (!IsFrame(start) || !IsSymbol(name) || !ProtoSymbolKnown()) return false;
  return CachedOneSlotLookup(start, name, ProtoSymbol.sym, value, site);
}

// FullLookup (start, name), without its interning (the caller checks that
// `_proto` and `_parent` are known).
[[gnu::always_inline]] inline bool CachedFullSearch(Ref start, Ref name, Ref* value) {
  Ref p = start;
  for (int step = 0; step < kCachedProtoSteps; step++) {
    if (p == NILREF || IsMagicPointer(p)) {
      *value = NILREF;
      GetSlotSuccess = false;
      return true;
    }
    if (!CachedOneSlotLookup(p, name, ProtoSymbol.sym, value)) return false;
    if (GetSlotSuccess) return true;
    ObjHeader* o = RefToObject(p);  // a frame: the walk from it was answered
    int32_t i = SlotCacheProbe(o, ParentSymbol.sym);
    if (i == kSlotNotCached) return false;
    p = i >= 0 ? ObjectSlots(o)[i] : NILREF;
  }
  return false;
}

// FullLookup (start, name) of a symbol.
[[gnu::always_inline]] inline bool CachedFullLookup(Ref start, Ref name, Ref* value) {
  if (!IsSymbol(name) || !SymbolKnown(ProtoSymbol) || !SymbolKnown(ParentSymbol)) return false;
  return CachedFullSearch(start, name, value);
}

// The lookup of find-var: LexicalLookup (locals, name), then FullLookup
// (receiver, name), then GetSlot of the globals frame; false also when no
// step finds the name (the general steps report it). A name found nowhere
// but in the globals frame leaves LookupImplementor as it was.
[[gnu::always_inline]] inline bool CachedVariableLookup(Ref locals, Ref receiver, Ref name, Ref* value,
                                                        Site* site) {
  if (!IsSymbol(name) || !SymbolKnown(NextArgFrameSymbol) || !SymbolKnown(ProtoSymbol) || !SymbolKnown(ParentSymbol))
    return false;
  if (!CachedOneSlotLookup(locals, name, NextArgFrameSymbol.sym, value, &site->slot)) return false;
  if (GetSlotSuccess) return true;
  if (!CachedFullSearch(receiver, name, value)) return false;
  if (GetSlotSuccess) return true;
  if (!IsFrame(GlobalsRef)) return false;
  ObjHeader* g = RefToObject(GlobalsRef);
  int32_t i = SlotCacheProbe(g, name);
  if (i < 0) return false;
  *value = ObjectSlots(g)[i];
  GetSlotSuccess = true;
  return true;
}
