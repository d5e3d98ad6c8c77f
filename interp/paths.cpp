// Path expressions: get-path, set-path and the has-path primitive.
#include "frames/frame.h"
#include "frames/lookup.h"
#include "interp/loop.h"
#include "memory/refstack.h"
#include "prims/fqfn.h"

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
