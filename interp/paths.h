// Path reads that the instruction loop runs without the general steps.
#pragma once
#include "frames/lookup.h"
#include "memory/ref.h"
#include "memory/refstack.h"
#include <cstdio>
#include <cstdlib>

// Longest path array read without the general steps.
constexpr uint32_t kCachedPathLength = 8;

// ProtoLookup (obj, name) by the walk remembered at s (PathSite,
// frames/frame.h): true with the value in *value and GetSlotSuccess and
// LookupImplementor as the general walk leaves them; false when it does
// not hold (nothing is set then).
// PathSiteRead past its first frame (obj, whose map and size word match
// the first step's, where the name is absent).
[[gnu::always_inline]] inline bool PathSiteReadLonger(const PathSite* s, Ref obj, Ref name, Ref* value) {
  Ref f = obj;
  ObjHeader* o = RefToObject(f);
  for (int32_t k = 0;; k++) {
    const PathStep& st = s->step[k];
    if (o->classWord != st.map || o->sizeWord != st.sizeWord) return false;
    const Ref* slots = ObjectSlots(o);
    int32_t i = st.index;
    if (k == s->last) {
      if (i >= 0) {
        *value = slots[i];
        GetSlotSuccess = true;
        LookupImplementor = f;
      } else {
        if (i < -1) {
          Ref link = slots[-i - 2];
          if (link != NILREF && !IsMagicPointer(link)) return false;
        }
        *value = NILREF;
        GetSlotSuccess = false;
      }
#ifdef VEL_FAST_CHECK
      CheckPathSite(s, obj, name);
#else
      (void)name;
#endif
      return true;
    }
    f = slots[i];
    if (!IsPointer(f)) return false;
    o = RefToObject(f);
  }
}

[[gnu::always_inline]] inline bool PathSiteRead(const PathSite* s, Ref obj, Ref name, Ref* value) {
  if (name != s->name || s->record != RecordEpoch || !IsPointer(obj)) return false;
#ifdef VEL_FAST_CHECK
  CheckPathEpochs(s);
#endif
  ObjHeader* o = RefToObject(obj);
  if (o->classWord != s->step[0].map || o->sizeWord != s->step[0].sizeWord) return false;
  // The common walk: the name in the frame itself.
  if (__builtin_expect(s->store >= 0, 1)) {
    *value = ObjectSlots(o)[s->store];
    GetSlotSuccess = true;
    LookupImplementor = obj;
#ifdef VEL_FAST_CHECK
    CheckPathSite(s, obj, name);
#endif
    return true;
  }
  return PathSiteReadLonger(s, obj, name, value);
}

// CachedGetPath when the walk remembered at its site does not hold: the
// walks of the lookup cache, remembering a symbol's walk at the site.
[[gnu::cold]] bool CachedGetPathMissed(Ref obj, Ref path, bool flag, intptr_t top, Ref* value, Site* site);

// InsGetPath (flag) of obj and path, the two top entries of the reference
// stack (path at index top), when obj is a frame, path a symbol or an array
// of at most kCachedPathLength symbols, and the lookup cache answers every
// walk along _proto (CachedProtoLookup): true with the value in *value and
// GetSlotSuccess and LookupImplementor as the general steps leave them. A
// nil or a magic pointer met in the middle gives nil for the rest of the
// path, as there. False: InsGetPath decides (an integer step, a nil met with
// the flag set, a step on anything else that is not a frame, a cache miss,
// a stack too full for the general steps); what a partial walk set, the
// general steps set again in the same order. A symbol's walk is tried first
// as remembered at site (PathSiteRead).
[[gnu::always_inline]] inline bool CachedGetPath(Ref obj, Ref path, bool flag, intptr_t top, Ref* value,
                                                 Site* site) {
  if (__builtin_expect(PathSiteRead(&site->path, obj, path, value), 1)) return true;
  // Through a local of its own, so that the caller's value need not live
  // in memory.
  Ref v;
  bool found = CachedGetPathMissed(obj, path, flag, top, &v, site);
  *value = v;
  return found;
}

// The slots of a statement `f.a := f.b op f.c` (n1 b, n2 c, n3 a) by the
// slots remembered at its place s (StatementSite, frames/frame.h), made
// from the lookup cache when they do not hold: the frame's slots, with the
// three names at s->index, when f is a frame of the heap that has all three
// slots itself, as the walks of get-path, get-path and set-path would find
// them; else null: the instructions decide.
[[gnu::cold]] bool StatementSiteMissed(ObjHeader* o, Ref f, Ref n1, Ref n2, Ref n3, StatementSite* s);
[[gnu::always_inline]] inline Ref* StatementSlots(Ref f, Ref n1, Ref n2, Ref n3, StatementSite* s) {
  if (__builtin_expect(!IsPointer(f), 0)) return nullptr;
  ObjHeader* o = RefToObject(f);
  if (__builtin_expect(!(n1 == s->name[0] && n2 == s->name[1] && n3 == s->name[2] && s->record == RecordEpoch &&
                         o->classWord == s->map && o->sizeWord == s->sizeWord),
                       0) &&
      !StatementSiteMissed(o, f, n1, n2, n3, s))
    return nullptr;
  uint8_t* p = reinterpret_cast<uint8_t*>(o);
  if (__builtin_expect(p < Heap || p >= HeapLimit, 0)) return nullptr;
#ifdef VEL_FAST_CHECK
  if (s->epoch != SlotCacheEpoch || s->symEpoch != SymbolEpoch) {
    fputs("StatementSite: the record epoch holds where the cache's or the symbols' epoch changed\n", stderr);
    abort();
  }
  CheckSlot(f, n1, s->index[0]);
  CheckSlot(f, n2, s->index[1]);
  CheckSlot(f, n3, s->index[2]);
#endif
  return ObjectSlots(o);
}
