// ResetAfterFatalError: what a program that goes on after a fatal error
// (velsh) does before the machine runs again.
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "frames/lookup.h"
#include "host/haiku.h"
#include "interp/funcstack.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "shell/fatal.h"

void ResetAfterFatalError() {
  FuncSP = -1;
  EntryUnderConstruction = false;
  CompactionUnderway = false;
  CallWasStarted = false;
  if (SlotBeingAdded >= 0 && SlotBeingAdded <= RefSP) {
    // The frame keeps its old map: without the slot it is whole again.
    // Shrinking moves later objects down and never needs memory.
    RefStack[0] = RefStack[SlotBeingAdded];
    RefSP = 0;
    SlotBeingAdded = -1;
    ObjHeader* f = RefToObject(RefStack[0]);
    ResizeObject(f, int32_t((GetNumSlots(f) - 1) * 4));
  }
  SlotBeingAdded = -1;
  RefSP = -1;
  for (Ref& p : IgfnPar) p = NILREF;
  LookupImplementor = NILREF;
  CurInstructions = CurLiterals = CurLocals = nullptr;
  InterruptRequested = 0;
}
