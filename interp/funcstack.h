// The function stack, the six call kinds and the current-function
// pointers.
//
// An entry's five Ref fields are roots; pc is not. While an entry's
// function is still nil it is being set up, and UpdateGlobalPointers leaves
// the current-function pointers alone.
#pragma once
#include "memory/ref.h"

constexpr int kFuncStackSize = 16;

struct FuncEntry {
  Ref function;
  uint32_t pc;  // 16-bit byte index of the next instruction
  Ref locals;
  Ref receiver;
  Ref implementor;
  Ref name;
};

enum CallKind : uint32_t {
  kSend = 0,
  kSendIfDefined = 1,
  kResend = 2,
  kResendIfDefined = 3,
  kCall = 4,
  kInvoke = 5,
};

extern FuncEntry FuncStack[kFuncStackSize];
extern int32_t FuncSP;

// What the loop held for a caller when it made a call: the return takes it
// back instead of deriving it again from the entry, when nothing it was
// derived from can have changed: no object moved or changed its size and
// no root was rewritten (the layout stamp is the same, so the entry's
// function is still the one it was), and the function still holds the same
// instructions and literals. Callers[d] is written by every push of an
// entry at d + 1: the loop's calls keep the caller's state there, every
// other push (ForgetCaller) makes it hold nothing (stamp 0). So the record
// the return from d + 1 finds is the one made for the entry that returns,
// by the entry at d that made that call.
struct DecodedEntry;
struct CallerState {
  uint64_t stamp;  // LayoutStamp when kept; 0: nothing kept
  const uint8_t* code;
  DecodedEntry* dec;
  const Ref* lits;
  Ref* loc;
  uintptr_t len, nlits, nloc;
  uint32_t size;
};
extern CallerState Callers[kFuncStackSize];
// An entry is pushed at depth without the caller's state kept.
inline void ForgetCaller(int32_t depth) {
  if (depth > 0) Callers[depth - 1].stamp = 0;
}
// True while PushFunction is setting up the top entry. The entry's fields
// are roots from the start, but a fatal report made on the way (a lookup
// that meets a broken chain, an allocation that fails) does not list it.
extern bool EntryUnderConstruction;
// Raw addresses derived from the current entry, refreshed by
// UpdateGlobalPointers after every call, return and object move.
extern ObjHeader* CurInstructions;
extern ObjHeader* CurLiterals;
extern ObjHeader* CurLocals;
// Set while the collector slides objects: the Refs of the current entry may
// not be rewritten yet, so the pointers are refreshed when it is done.
extern bool CompactionUnderway;

// May collect.
void PushFunction(uint32_t kind, uint32_t count);
void UpdateGlobalPointers();

// CodeBlock elements, by position.
constexpr int kCodeInstructions = 1;
constexpr int kCodeLiterals = 2;
constexpr int kCodeArgFrame = 3;
constexpr int kCodeNumArgs = 4;

// UpdateGlobalPointers, inline for the instruction loop's return.
// Pointers whose objects are not of the expected kind are left null; the
// instruction loop refuses to run such a function.
[[gnu::always_inline]] inline void RefreshGlobalPointers() {
  if (FuncSP < 0 || CompactionUnderway) return;
  FuncEntry& e = FuncStack[FuncSP];
  if (e.function == NILREF) return;
  // ReplaceObject can put anything in these fields; nothing is read
  // outside an object because of it.
  if (!IsFrame(e.function) || GetNumSlots(RefToObject(e.function)) <= kCodeLiterals) {
    CurInstructions = CurLiterals = nullptr;
    CurLocals = IsFrame(e.locals) ? RefToObject(e.locals) : nullptr;
    return;
  }
  Ref* slots = ObjectSlots(RefToObject(e.function));
  Ref ins = slots[kCodeInstructions];
  Ref lits = slots[kCodeLiterals];
  CurInstructions = IsBinary(ins) ? RefToObject(ins) : nullptr;
  CurLiterals = IsArray(lits) ? RefToObject(lits) : nullptr;
  CurLocals = IsFrame(e.locals) ? RefToObject(e.locals) : nullptr;
}
Ref IgfnPerform();
Ref IgfnApply();
