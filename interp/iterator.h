// The layout of an iterator and the steps the instruction loop takes on it
// without leaving its locals.
//
// An iterator is a 7-slot array of class nil: key, value, object, deeply
// flag, map position, slot count, current map. It is an ordinary writable
// array, so every step checks its shape before it trusts it.
#pragma once
#include "frames/frame.h"
#include "memory/ref.h"

enum IteratorSlot { kIterKey, kIterValue, kIterObject, kIterDeeply, kIterMapPos, kIterCount, kIterMap, kIterSlots };

// iter-next on a well-formed heap iterator over an array, when the step
// stays inside the array or ends the iteration: does what InsIterNext does
// and answers true. Answers false, having changed nothing, for anything
// else (a frame, a malformed or exhausted iterator, a shortened array),
// which InsIterNext then takes, with its report where there is one.
// The step IterNextArrayStep would take, planned without changing
// anything: true with the iterator's header and slots, the new key, and
// the element it reads (null when the step ends the walk).
[[gnu::always_inline]] inline bool IterNextArrayPlan(Ref it, ObjHeader** header, Ref** slots, Ref* newKey,
                                                     const Ref** element) {
  if (!IsHeapPtr(it)) return false;
  ObjHeader* h = RefToObject(it);
  if (GetObjPrimClass(h) != kArrayFlags || GetNumSlots(h) < kIterSlots) return false;
  Ref* s = ObjectSlots(h);
  Ref obj = s[kIterObject];
  Ref key = s[kIterKey], count = s[kIterCount];
  if (!IsPointer(obj) || !IsInteger(key | count | s[kIterMapPos]) || key == count) return false;
  ObjHeader* o = RefToObject(obj);
  if (GetObjPrimClass(o) != kArrayFlags) return false;
  // Integers add on their encoded form and wrap to 30 bits as the general
  // step's does.
  key += IntegerToRef(1);
  bool last = key == count;
  if (!last && uint32_t(RefToInteger(key)) >= GetNumSlots(o)) return false;
  *header = h;
  *slots = s;
  *newKey = key;
  *element = last ? nullptr : &ObjectSlots(o)[RefToInteger(key)];
  return true;
}
// The planned step taken.
[[gnu::always_inline]] inline void IterNextArrayTake(ObjHeader* h, Ref* s, Ref key, const Ref* element) {
  NoteArrayWrite(h);
  s[kIterKey] = key;
  // The key is written first: an iterator may iterate over itself.
  if (element) s[kIterValue] = *element;
}
inline bool IterNextArrayStep(Ref it) {
  ObjHeader* h;
  Ref* s;
  Ref key;
  const Ref* element;
  if (!IterNextArrayPlan(it, &h, &s, &key, &element)) return false;
  IterNextArrayTake(h, s, key, element);
  return true;
}

// iter-done on a well-formed iterator (of the heap or of a package): 1 when
// it is exhausted, 0 when not, as InsIterDone answers; -1, having changed
// nothing, when InsIterDone must make its report.
inline int IterDoneStep(Ref it) {
  if (!IsPointer(it)) return -1;
  ObjHeader* h = RefToObject(it);
  if (GetObjPrimClass(h) != kArrayFlags || GetNumSlots(h) < kIterSlots) return -1;
  Ref* s = ObjectSlots(h);
  Ref obj = s[kIterObject];
  if (!IsSlotted(obj) || !IsInteger(s[kIterCount] | s[kIterMapPos])) return -1;
  // The general step notes a write as every step does.
  NoteArrayWrite(h);
  return GetObjPrimClass(RefToObject(obj)) == kArrayFlags ? s[kIterKey] == s[kIterCount] : s[kIterMap] == NILREF;
}

#ifdef VEL_LOOP_CHECK
// The check build: the fast step, then the general one on the iterator as
// it was, which must leave the same iterator and stack. RefSP must be the
// loop's stack index, with the iterator on top; both leave it there.
bool CheckedIterNextArrayStep(Ref it);
int CheckedIterDoneStep(Ref it);
#endif
