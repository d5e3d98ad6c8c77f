// Path expressions: get-path, set-path and the has-path primitive.
#include "frames/frame.h"
#include "frames/lookup.h"
#include "interp/loop.h"
#include "interp/paths.h"
#include "memory/refstack.h"
#include "prims/fqfn.h"

// ProtoLookup (obj, name) by the lookup cache, as CachedProtoLookup, with
// the walk remembered at s when it has at most kPathSiteSteps frames.
static bool CachedProtoWalk(Ref obj, Ref name, Ref* value, PathSite* s) {
  if (!IsFrame(obj) || !IsSymbol(name) || !ProtoSymbolKnown()) return false;
  Ref proto = ProtoSymbol.sym;
  PathSite w{name, SlotCacheEpoch, SymbolEpoch, 0, -1, {}, RecordEpoch};
  Ref f = obj;
  for (int32_t k = 0; k < kCachedProtoSteps; k++) {
    ObjHeader* o = RefToObject(f);
    int32_t i = SlotCacheProbe(o, name);
    if (i == kSlotNotCached) return false;
    bool kept = k < kPathSiteSteps;
    if (kept) w.step[k] = {o->classWord, o->sizeWord, i};
    w.last = k;
    if (i >= 0) {
      *value = ObjectSlots(o)[i];
      GetSlotSuccess = true;
      LookupImplementor = f;
      if (k == 0) w.store = i;
      if (kept) *s = w;
      return true;
    }
    i = SlotCacheProbe(o, proto);
    if (i == kSlotNotCached) return false;
    Ref link = i >= 0 ? ObjectSlots(o)[i] : NILREF;
    if (link == NILREF || IsMagicPointer(link)) {
      *value = NILREF;
      GetSlotSuccess = false;
      if (kept) {
        w.step[k].index = i >= 0 ? -i - 2 : -1;
        *s = w;
      }
      return true;
    }
    if (!IsFrame(link)) return false;
    if (kept) w.step[k].index = i;
    f = link;
  }
  return false;
}

bool CachedGetPathMissed(Ref obj, Ref path, bool flag, intptr_t top, Ref* value, Site* site) {
  if (!IsPointer(path)) return false;
  ObjHeader* p = RefToObject(path);
  if (p->classWord == kSymbolClassMarker) return CachedProtoWalk(obj, path, value, &site->path);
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
    } else if (!CachedProtoLookup(v, name, &v, i == 0 ? &site->slot : nullptr)) {
      return false;
    }
  }
  *value = v;
  return true;
}

// Made as the walks of the path instructions are (CachedProtoWalk,
// SetPathSlotMissed): a frame of the heap, symbols, `_proto` known, and the
// cache's answer for each name a slot of the frame itself.
bool StatementSiteMissed(ObjHeader* o, Ref f, Ref n1, Ref n2, Ref n3, StatementSite* s) {
  if (!IsFrame(f) || !IsHeapPtr(f) || !IsSymbol(n1) || !IsSymbol(n2) || !IsSymbol(n3) || !ProtoSymbolKnown())
    return false;
  int32_t i1 = SlotCacheProbe(o, n1), i2 = SlotCacheProbe(o, n2), i3 = SlotCacheProbe(o, n3);
  if (i1 < 0 || i2 < 0 || i3 < 0) return false;
  *s = {{n1, n2, n3}, SlotCacheEpoch, SymbolEpoch, o->classWord, o->sizeWord, {i1, i2, i3}, RecordEpoch};
  return true;
}

Ref DoPathIteration(Ref obj, Ref element, bool flag) {
  if (flag && obj == NILREF) Crash("DoPathIteration: B equals 1 and object is nil");
  if (IsSymbol(element)) {
    if (obj != NILREF && !IsMagicPointer(obj) && !IsFrame(obj))
      Crash("DoPathIteration: slot name step on something that is not a frame");
    return ProtoLookup(obj, element);
  }
  if (!IsInteger(element)) Crash("DoPathIteration: path expression element is not symbol or integer");
  PushRef(obj);
  PushRef(element);
  return Aref(false);
}

void InsGetPath(bool flag) {
  Ref path = PopRef();
  Ref obj = PopRef();
  if (!IsSlotted(obj)) Crash("InsGetPath: object must be array or frame");
  if (IsArray(path)) {
    PushRef(path);  // kept reachable; its elements are read afresh
    for (uint32_t i = 0; i < GetNumSlots(RefToObject(RefStack[RefSP])); i++) {
      Ref element = ObjectSlots(RefToObject(RefStack[RefSP]))[i];
      obj = DoPathIteration(obj, element, flag);
    }
    RefStack[RefSP] = obj;
  } else {
    PushRef(DoPathIteration(obj, path, flag));
  }
}

void InsSetPath(bool flag) {
  Ref value = PopRef();
  Ref path = PopRef();
  Ref obj = PopRef();
  if (!IsSlotted(obj)) Crash("InsSetPath: object must be array or frame");
  if (IsReadOnly(obj)) Crash("InsSetPath: read-only");
  if (IsArray(path)) Crash("InsSetPath: path expression arrays not implemented yet");
  PushRef(value);  // adding a slot may move it
  SetSlotOrArrayElement(obj, path, value);
  if (!flag) RefSP--;
}

// A path with no slot-name step (an empty path array, or integers only)
// names the object or its elements themselves: it counts as present when
// the walk succeeds.
Ref FqfnHasPath() {
  if (!IsFrame(RefStackAt(1))) Crash("FqfnHasPath: only frames supported");
  GetSlotSuccess = true;
  InsGetPath(false);
  RefStackDrop(1);
  return BooleanToRef(GetSlotSuccess);
}
