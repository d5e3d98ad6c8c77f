// Built-ins that look at values and frames: primitive classes, read-only
// tests, slot and variable access, object replacement.
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "frames/lookup.h"
#include "memory/gc.h"
#include "memory/symbol.h"
#include "shell/fatal.h"

// The class names, interned once while they stay the first of their name.
KnownSymbol PrimClassNames[4] = {{"binary"}, {"array"}, {"frame"}, {"immediate"}};

Ref IgfnPrimClassOf() {
  Ref v = IgfnPar[0];
  if (IsPointer(v)) {
    switch (GetObjPrimClass(RefToObject(v))) {
      case kBinaryFlags: return InternKnown(PrimClassNames[0]);
      case kArrayFlags: return InternKnown(PrimClassNames[1]);
      case kFrameFlags: return InternKnown(PrimClassNames[2]);
    }
  }
  return InternKnown(PrimClassNames[3]);
}

Ref IgfnIsReadOnly() { return BooleanToRef(IsReadOnly(IgfnPar[0])); }

Ref IgfnReplaceObject() {
  if (!IsPointer(IgfnPar[0]) || !IsPointer(IgfnPar[1])) Crash("IgfnReplaceObject: can't replace immediates");
  ReplaceRef(IgfnPar[0], IgfnPar[1]);
  return NILREF;
}

Ref IgfnGetSlot() {
  if (!IsFrame(IgfnPar[0])) Crash("IgfnGetSlot: object is not a frame");
  if (!IsSymbol(IgfnPar[1])) Crash("IgfnGetSlot: slot name is not a symbol");
  return GetSlot(IgfnPar[0], IgfnPar[1]);
}

Ref IgfnHasSlot() {
  IgfnGetSlot();
  return BooleanToRef(GetSlotSuccess);
}

Ref IgfnGetVariable() {
  if (!IsFrame(IgfnPar[0])) Crash("IgfnGetVariable: object is not a frame");
  if (!IsSymbol(IgfnPar[1])) Crash("IgfnGetVariable: slot name is not a symbol");
  return FullLookup(IgfnPar[0], IgfnPar[1]);
}

Ref IgfnHasVariable() {
  IgfnGetVariable();
  return BooleanToRef(GetSlotSuccess);
}
