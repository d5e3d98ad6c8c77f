// Frames, arrays and slot access.
//
// A frame's class word is its map: an array whose element 0 is the
// supermap (or nil) and whose elements 1..k are the tags naming the frame's
// last k slots; the supermap names the slots before those. A well-formed
// chain names exactly the frame's slots; chains that do not are refused
// with a fatal report rather than read outside the frame.
#pragma once
#include "memory/ref.h"

extern Ref GlobalsRef;
extern Ref FunctionsRef;
extern bool GetSlotSuccess;

// Never allocates. Sets GetSlotSuccess. Costs O(1) on average when the
// frame's map chain was searched for the name before and has not changed.
Ref GetSlot(Ref frame, Ref name);
// May collect (only when it adds a slot).
void SetSlot(Ref frame, Ref name, Ref value);
// While SetSlot adds a slot, the frame has one slot more than its map names
// until the longer map is made, and making it may fail for want of memory.
// Meanwhile this is the index of the frame on the reference stack (else
// -1), so that a program that goes on after the fatal error can take the
// slot away again (ResetAfterFatalError).
extern int32_t SlotBeingAdded;
void SetArrayElement(Ref obj, int32_t index, Ref value);
// May collect.
void SetSlotOrArrayElement(Ref obj, Ref key, Ref value);
// May collect. Inputs on the reference stack; pushes the new object.
void InsMakeArray(uint32_t b);
void InsMakeFrame(uint32_t b);
// May collect. Pushes a new empty frame (map: supermap nil, class 2).
void MakeEmptyFrame();
void SetUpGlobalsFrame();
// The slot lookup cache remembers, for a map and a name, where the search
// along the map chain ended. Entries whose chain lies wholly in packages
// hold for the whole run; the others hold until SlotCacheDrop, which runs
// whenever heap objects move (a collection, a resize that moves objects,
// ReplaceObject) and whenever an array that a cached search read as a map
// is written, resized or reclassed: every store into an existing array goes
// through SetArrayElement or calls NoteArrayWrite first.
extern uint32_t SlotCacheEpoch;
void SlotCacheDrop();
// Forgets every entry, those of package maps too (a new heap or package).
void SlotCacheReset();
inline void NoteArrayWrite(ObjHeader* o) {
  if (o->reserved & kMapInCacheBit) SlotCacheDrop();
}

// Largest chain of maps a slot search follows before it gives up on a
// cyclic or overlong chain.
constexpr int kMaxMapChain = 4096;
