// Iterators over the elements of an array or the slots of a frame: the
// new-iterator primitive and the iter-next and iter-done instructions (the
// layout of an iterator is in interp/iterator.h).
#include "interp/iterator.h"
#include <cstdio>
#include "frames/frame.h"
#include "interp/loop.h"
#include "memory/heap.h"
#include "memory/refstack.h"

namespace {
enum {
  kKey = kIterKey,
  kValue = kIterValue,
  kObject = kIterObject,
  kMapPos = kIterMapPos,
  kCount = kIterCount,
  kMap = kIterMap,
};

Ref* IteratorSlots(Ref it, const char* who) {
  if (!IsArray(it) || GetNumSlots(RefToObject(it)) < kIterSlots) {
    fputs(who, stderr);
    Crash(": not an iterator");
  }
  // The caller writes the iterator; a program may use it as a frame map.
  NoteArrayWrite(RefToObject(it));
  Ref* s = ObjectSlots(RefToObject(it));
  if (!IsSlotted(s[kObject]) || !IsInteger(s[kCount]) || !IsInteger(s[kMapPos])) {
    fputs(who, stderr);
    Crash(": not an iterator");
  }
  return s;
}

// From map position pos of map on, finds the next map that still has a
// name to visit; the map becomes nil when every name is used up. who names
// the caller in the report of a malformed map chain.
void SettleFrameIterator(Ref* s, const char* who) {
  int32_t pos = RefToInteger(s[kMapPos]);
  Ref map = s[kMap];
  for (int depth = 0; map != NILREF; depth++) {
    if (!IsArray(map) || GetNumSlots(RefToObject(map)) < 1 || depth > kMaxMapChain) {
      fputs(who, stderr);
      Crash(": malformed frame map");
    }
    if (pos >= 1 && uint32_t(pos) < GetNumSlots(RefToObject(map))) break;
    map = ObjectSlots(RefToObject(map))[0];
    // An exhausted iterator keeps the position where the last map ran out.
    if (map != NILREF) pos = 1;
  }
  s[kMap] = map;
  s[kMapPos] = IntegerToRef(pos);
  if (map == NILREF) return;
  Ref key = ObjectSlots(RefToObject(map))[pos];
  s[kKey] = key;
  s[kValue] = GetSlot(s[kObject], key);
}
}  // namespace

Ref FqfnNewIterator() {
  Ref deeply = PopRef();
  if (deeply != NILREF) Crash("FqfnNewIterator: deeply not implemented yet");
  if (!IsSlotted(RefStackAt(0))) Crash("FqfnNewIterator: object must be array or frame");
  ObjHeader* it = AllocateObject(kIterSlots * 4, kArrayFlags);
  it->classWord = NILREF;
  Ref* s = ObjectSlots(it);
  for (int i = 0; i < kIterSlots; i++) s[i] = NILREF;
  Ref obj = PopRef();
  ObjHeader* o = RefToObject(obj);
  uint32_t n = GetNumSlots(o);
  s[kObject] = obj;
  s[kMapPos] = IntegerToRef(1);
  s[kCount] = IntegerToRef(int32_t(n));
  if (GetObjPrimClass(o) == kArrayFlags) {
    // An empty array starts exhausted: its key already equals its count.
    s[kKey] = IntegerToRef(0);
    if (n > 0) s[kValue] = ObjectSlots(o)[0];
  } else if (n > 0) {
    s[kMap] = o->classWord;
    SettleFrameIterator(s, "FqfnNewIterator");
  }
  return PointerToRef(it);
}

void InsIterNext() {
  Ref it = PopRef();
  Ref* s = IteratorSlots(it, "InsIterNext");
  // A step writes into the iterator: a package array is never changed.
  if (IsReadOnly(it)) Crash("InsIterNext: read-only");
  ObjHeader* o = RefToObject(s[kObject]);
  if (GetObjPrimClass(o) == kArrayFlags) {
    if (!IsInteger(s[kKey]) || s[kKey] == s[kCount]) Crash("InsIterNext: iterator is exhausted");
    int32_t key = RefToInteger(s[kKey]) + 1;
    s[kKey] = IntegerToRef(key);
    if (s[kKey] == s[kCount]) return;
    if (key < 0 || uint32_t(key) >= GetNumSlots(o)) Crash("InsIterNext: array is shorter than when the iteration began");
    s[kValue] = ObjectSlots(o)[key];
    return;
  }
  if (s[kMap] == NILREF) Crash("InsIterNext: iterator is exhausted");
  s[kMapPos] = IntegerToRef(RefToInteger(s[kMapPos]) + 1);
  SettleFrameIterator(s, "InsIterNext");
}

void InsIterDone() {
  Ref it = PopRef();
  Ref* s = IteratorSlots(it, "InsIterDone");
  bool done = GetObjPrimClass(RefToObject(s[kObject])) == kArrayFlags ? s[kKey] == s[kCount] : s[kMap] == NILREF;
  PushRef(BooleanToRef(done));
}

#ifdef VEL_LOOP_CHECK
namespace {
[[noreturn]] void StepsDiffer(const char* who) {
  fprintf(stderr, "InstructionLoop check: the fast %s differs from the general one\n", who);
  Crash(nullptr);
}
}  // namespace

bool CheckedIterNextArrayStep(Ref it) {
  // A step the fast path takes never ends the run, so the general step on
  // the same iterator must not either.
  Ref before[kIterSlots];
  bool shaped = IsPointer(it) && IsArray(it) && GetNumSlots(RefToObject(it)) >= kIterSlots;
  if (shaped) memcpy(before, ObjectSlots(RefToObject(it)), sizeof before);
  if (!IterNextArrayStep(it)) return false;
  Ref* s = ObjectSlots(RefToObject(it));
  Ref fast[kIterSlots];
  memcpy(fast, s, sizeof fast);
  memcpy(s, before, sizeof before);
  int32_t top = RefSP;
  InsIterNext();
  if (RefSP != top - 1 || memcmp(fast, s, sizeof fast) != 0) StepsDiffer("iter-next");
  RefSP = top;
  return true;
}

int CheckedIterDoneStep(Ref it) {
  int done = IterDoneStep(it);
  if (done < 0) return done;
  int32_t top = RefSP;
  InsIterDone();
  if (RefSP != top || RefStack[RefSP] != BooleanToRef(done != 0)) StepsDiffer("iter-done");
  RefStack[RefSP] = it;
  return done;
}
#endif
