// Path reads that the instruction loop runs without the general steps.
#pragma once
#include "frames/lookup.h"
#include "memory/ref.h"
#include "memory/refstack.h"

// Longest path array read without the general steps.
constexpr uint32_t kCachedPathLength = 8;

// InsGetPath (flag) of obj and path, the two top entries of the reference
// stack (path at index top), when obj is a frame, path a symbol or an array
// of at most kCachedPathLength symbols, and the lookup cache answers every
// walk along _proto (CachedProtoLookup): true with the value in *value and
// GetSlotSuccess and LookupImplementor as the general steps leave them. A
// nil or a magic pointer met in the middle gives nil for the rest of the
// path, as there. False: InsGetPath decides (an integer step, a nil met with
// the flag set, a step on anything else that is not a frame, a cache miss,
// a stack too full for the general steps); what a partial walk set, the
// general steps set again in the same order. The first probe tries the
// copy at site first (SiteSlotProbe).
[[gnu::always_inline]] inline bool CachedGetPath(Ref obj, Ref path, bool flag, intptr_t top, Ref* value,
                                                 SlotCacheEntry* site) {
  if (!IsPointer(path)) return false;
  ObjHeader* p = RefToObject(path);
  if (p->classWord == kSymbolClassMarker) return CachedProtoLookup(obj, path, value, site);
  // A path array is pushed again while the walk interns `_proto` with two
  // more entries above it; on a stack without room for them the general
  // steps report the overflow.
  if (GetObjPrimClass(p) != kArrayFlags || !IsFrame(obj) || top + 1 >= kRefStackSize) return false;
  uint32_t n = GetNumSlots(p);
  if (n > kCachedPathLength || !ProtoSymbolKnown()) return false;
  const Ref* elements = ObjectSlots(p);
  Ref v = obj;
  for (uint32_t i = 0; i < n; i++) {
    Ref name = elements[i];
    if (!IsSymbol(name)) return false;
    if (v == NILREF || IsMagicPointer(v)) {
      if (flag && v == NILREF) return false;
      v = NILREF;
      GetSlotSuccess = false;
    } else if (!CachedProtoLookup(v, name, &v, i == 0 ? site : nullptr)) {
      return false;
    }
  }
  *value = v;
  return true;
}
