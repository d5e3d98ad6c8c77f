// Inheritance lookup and assignment along _proto, _parent and
// _nextArgFrame. A walk ends at nil or a magic pointer; any other value
// that is not a frame ends the run with a fatal report.
#pragma once
#include "memory/ref.h"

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
