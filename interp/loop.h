// The bytecode instruction loop and the iterator and path instructions it
// dispatches to.
#pragma once
#include "memory/ref.h"

void InstructionLoop();

// Paths and iterators.
void InsGetPath(bool flag);
void InsSetPath(bool flag);
Ref DoPathIteration(Ref obj, Ref element, bool flag);
void InsIterNext();
void InsIterDone();
Ref FqfnNewIterator();
Ref FqfnHasPath();

#ifdef VEL_FUZZ
// Fuzz builds end endless programs after this many instructions.
extern uint64_t InstructionBudget;
#endif
