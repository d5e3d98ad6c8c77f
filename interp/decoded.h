// The decoded form of an instructions binary: one entry per byte position,
// made when the loop first fetches there, telling it which label runs the
// instruction (or the short sequence of instructions) that starts there,
// with its operands already read and its length.
//
// Entries do not check their bytes: a form is dropped whenever the bytes it
// was made from can change. A heap binary that has a form carries
// kDecodedFormBit in its reserved word, and every path that writes into a
// binary or changes its size tests the bit and drops every form
// (NoteBinaryWrite); anything that moves or frees heap objects (a
// collection, a squeeze, a resize that moves the objects after it,
// ReplaceObject), a package load and every native call (a native may
// write into any binary it was ever given) drop them all too. A form is
// kept for one address and one size; new entries start "not decoded yet"
// (the label that decodes them), so the fetch tests nothing. A form has
// one entry more than the instructions have bytes, at their end, whose
// label reports (or reads) what lies beyond; a pc further out is caught
// where the loop sets it (a branch, a general step).
// Forms live in a fixed area; when it is full, every form is dropped and
// decoding starts again.
#pragma once
#include <cstdint>
#include <cstring>
#include "prims/fqfn.h"

// What an entry runs (the recipe). The sequences read the values they need
// afresh each time and run only on the operands they take; on anything else
// they give way to the first of their instructions, run on its own.
enum DecodedKind : uint8_t {
  kDecPlain,   // fetched and decoded byte by byte (the instruction's own label)
  kDecSingle,  // one instruction, operand read
  // get-var x; get-var y  /  get-var x; push-literal y
  kDecGetVarGetVar,
  kDecGetVarLiteral,
  // get-var x; push-literal y; get-path f  /  push-self; push-literal y; get-path f
  kDecGetVarPath,
  kDecSelfPath,
  // push-constant K; op (op: one of the integer primitives below)
  kDecConstOp,
  // get-var x; push-constant K; op
  kDecVarConstOp,
  // push-constant K; op; set-var x
  kDecConstOpSet,
  // op; set-var x
  kDecOpSet,
  // compare; branch-if-false t  /  push-constant K; compare; branch-if-false t
  // /  get-var x; push-constant K; compare; branch-if-false t
  kDecCompareBranch,
  kDecConstCompareBranch,
  kDecVarConstCompareBranch,
  // push-constant K; incr-var x; limit; branch-if-loop-not-done t, the
  // limit pushed by push-literal, get-var or push-constant
  kDecLoopEndLiteral,
  kDecLoopEndVar,
  kDecLoopEndConst,
  // get-var x; get-var y; aref  /  push-literal x; get-var y; aref
  kDecGetVarGetVarAref,
  kDecLiteralGetVarAref,
  // whole turns of the digit pair loop (interp/digit_loop.h), from the
  // turn's first instruction; v names the kept match
  kDecDigitPairs,
  // dup; set-var x: a store that keeps the value
  kDecDupSet,
  // set-aref; pop: an element store whose value is dropped
  kDecSetArefPop,
  // push-literal y; eq; branch-if-false t  /  get-var x; push-literal y; eq;
  // branch-if-false t  /  class-of; push-literal y; eq; branch-if-false t,
  // eq one of equals and not-equals (in op)
  kDecLiteralEqualsBranch,
  kDecVarLiteralEqualsBranch,
  kDecClassEqualsBranch,
  // get-var x; push-constant K; op; set-var y
  kDecVarConstOpSet,
  // push-literal x; get-var y; aref; set-aref; pop: an element of a literal
  // stored
  kDecLiteralElementStore,
  // get-var x; get-var y; push-constant K; op
  kDecVarVarConstOp,
  // get-var x; get-var y; aref; dup; set-var z: an element read, kept
  kDecGetVarGetVarArefSet,
  // class-of; dup; set-var z
  kDecClassDupSet,
  // get-var x; set-var y  /  push-constant K; set-var y
  kDecGetVarSet,
  kDecConstSet,
  // push-constant K; get-var x; branch t: the entry of a for loop
  kDecConstVarBranch,
  // push-constant K; branch-if-loop-not-done t  /  get-var x;
  // branch-if-loop-not-done t: the test of a for loop
  kDecConstLoopTest,
  kDecVarLoopTest,
  // get-var x; branch-if-false t  /  get-var x; branch-if-true t (op 1)
  kDecVarBranch,
  // get-var o; get-var i; push-literal x; get-var y; aref; set-aref; pop:
  // an element of a literal stored at a local index of a local (x in v)
  kDecVarsElementStore,
  // class-of; dup; set-var z; push-literal y; eq; branch-if-false t: a
  // class test that keeps the class (y in b)
  kDecClassSetEqualsBranch,
  // get-var o; get-var i; push-constant K; add; push-literal x; get-var y;
  // aref; set-aref; pop: the same at a local index plus a constant (K raw
  // in t, x and y in the low and high halves of v)
  kDecVarsOffsetElementStore,
  // op; set-path f: a slot of a frame set to the result
  kDecOpSetPath,
  // push-literal y; call n  /  push-literal y; send n: the name pushed and
  // the call or send made with no fetch between (n in b, y in c)
  kDecLiteralCall,
  kDecLiteralSend,
  // get-var x; push-literal a; get-var x; push-literal b; get-path f;
  // get-var x; push-literal c; get-path g; op; set-path 0: `x.a := x.b op
  // x.c` (a in c, b in t, c in v)
  kDecPathsOpSetPath,
  // get-var x; get-var y; push-constant K; op1; op2; push-constant K2; op3;
  // set-var z: z := x op2 (y op1 K) op3 K2, op1 and op2 each add,
  // subtract or multiply (x and z below 256, x | z << 8 in b; y in c; K
  // raw in t; op1 | op2 << 4 in op; K2 in v as for op3 with a constant)
  kDecVarVarExprSet,
  // get-var x; iter-next; get-var x; iter-done; branch-if-false t: the
  // step and test of a foreach loop
  kDecIterStep,
  // get-var x; push-constant K; aref; set-var y: an element at a constant
  // index kept in a local (y in c, K in v)
  kDecVarConstArefSet,
  // get-var x; get-var y; op  /  get-var x; get-var y; op; set-var z (z in
  // t), op one of the integer primitives
  kDecVarVarOp,
  kDecVarVarOpSet,
  // get-var a; get-var v; add-array-slot; pop: an element added to an
  // array
  kDecVarVarAddSlot,
  kNumDecodedKinds,
};

// The integer primitives a sequence may end in, in the order of the
// labels the loop gives for them.
enum DecodedOp : uint8_t {
  kDopAdd,
  kDopSubtract,
  kDopMultiply,
  kDopDiv,
  kDopLessThan,
  kDopGreaterThan,
  kDopLessOrEqual,
  kDopGreaterOrEqual,
  kDopEquals,
  kDopNotEquals,
  // div by a positive constant, as a product by its inverse (DivByInverse)
  kDopDivConst,
  kNumDecodedOps,
};
constexpr uint32_t kFirstCompareOp = kDopLessThan;

// add, subtract or multiply (op) of the integers l and r, as their fast
// cases compute them.
[[gnu::always_inline]] inline uint32_t DecodedArith(uint32_t op, uint32_t l, uint32_t r) {
  return op == kDopAdd ? l + r : op == kDopSubtract ? l - r : l * uint32_t(int32_t(r) >> 2);
}

// The integer n (30 bits) divided by the positive k of which
// m = ceil(2^s / k), s = 29 + ceil(log2 k), truncating toward zero as the
// divider does: the error of m is below 2^s / |n|, and |n| * m below 2^59.
[[gnu::always_inline]] inline int32_t DivByInverse(int32_t n, uint32_t m, uint32_t s) {
  uint64_t a = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
  int64_t q = int64_t((a * m) >> s);
  return int32_t(n < 0 ? -q : q);
}
// The inverse and shift of the positive divisor k (at most 2^29).
inline void DivisorInverse(int32_t k, uint32_t* m, uint32_t* s) {
  uint32_t l = 0;
  while ((int64_t(1) << l) < k) l++;
  *s = 29 + l;
  *m = uint32_t(((uint64_t(1) << *s) + uint64_t(k) - 1) / uint64_t(k));
}

struct alignas(32) DecodedEntry {
  void* handler;        // the label that runs it (the decoding label: not decoded yet)
  uint8_t k;            // bytes covered (the pc steps over them)
  uint8_t kind;         // DecodedKind
  uint8_t op;           // DecodedOp, or the single instruction's opcode
  uint8_t steps;        // instructions covered
  uint16_t b;           // first operand (the single instruction's)
  uint16_t c;           // second operand (a loop limit's, raw)
  uint16_t t;           // branch target
  uint8_t shift;        // a div by a constant: the shift of its inverse
  uint8_t pad;
  int32_t v;            // a constant (a Ref; of a div by a constant, its inverse)
};
static_assert(sizeof(DecodedEntry) == 32, "two entries a cache line");

// The most bytes a sequence covers and the most instructions.
constexpr int kMaxSequenceBytes = 16;
constexpr int kMaxSequenceSteps = 10;

// The labels the loop runs entries with.
struct DecodedLabels {
  void* plain;
  void* undecoded;  // decodes the entry at pc and runs it
  void* outside;    // the pc is at the end of the instructions or beyond
  // Single instructions: each label steps the pc over the instruction (a
  // constant, so that the next fetch does not wait for the entry) and
  // runs it with its operand read.
  void* ops1[32];                // by opcode, short form (1 byte)
  void* ops3[32];                // by opcode, long form (3 bytes)
  void* simple[8];               // opcode 0, by operand
  void* fq1[kNumFqfn];           // freq-func, by index
  void* fq3[kNumFqfn];
  // Sequences, by the bytes they cover: each label steps the pc over them
  // (a constant) and runs the sequence.
  void* kinds[kNumDecodedKinds][kMaxSequenceBytes + 1];  // (kDecPlain, kDecSingle unused)
  void* constOp[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* varConstOp[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* constOpSet[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* opSet[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* compareBranch[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* constCompareBranch[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* varConstCompareBranch[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* varConstOpSet[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* varVarConstOp[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* opSetPath[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* digitPairs;  // does not step the pc itself
  void* pathsOpSetPath[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* varVarExprSet[kNumDecodedOps][kMaxSequenceBytes + 1];  // by op3
  void* varVarOp[kNumDecodedOps][kMaxSequenceBytes + 1];
  void* varVarOpSet[kNumDecodedOps][kMaxSequenceBytes + 1];
};

// The area of entries (4 MiB, set aside at start: two of the longest
// binaries the pc can count, or many small ones) and the forms in it by
// address, two ways to a set: a new form goes first and the one that was
// there moves to the second way. When the area is full, every form is
// dropped.
constexpr uint32_t kDecodedAreaEntries = 1u << 17;
constexpr uint32_t kDecodedFormSets = 512;
struct DecodedForm {
  const uint8_t* code;
  uint32_t size;
  uint32_t first;  // index in DecodedArea
};
extern DecodedEntry DecodedArea[kDecodedAreaEntries];
extern DecodedForm DecodedForms[kDecodedFormSets][2];
inline DecodedForm* DecodedFormSet(const uint8_t* code, uint32_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(code);
  return DecodedForms[((a >> 3) ^ (a >> 12) ^ size) & (kDecodedFormSets - 1)];
}
// The labels new entries start with (DecodedLabels::undecoded) and the
// entry past the end holds (DecodedLabels::outside), set by the loop
// before it makes any form.
extern void* DecodedUndecodedLabel;
extern void* DecodedOutsideLabel;
// An entry of the outside label alone: the loop fetches it for a pc beyond
// the end of the instructions (through DecodedOutsideAt).
extern DecodedEntry DecodedOutside;
// The form address at which the entry of pc is DecodedOutside.
inline DecodedEntry* DecodedOutsideAt(uintptr_t pc) {
  return reinterpret_cast<DecodedEntry*>(reinterpret_cast<uintptr_t>(&DecodedOutside) - pc * sizeof(DecodedEntry));
}
DecodedEntry* DecodedFormMiss(const uint8_t* code, uint32_t size);

// Changes whenever every form is dropped: a holder of a form's address
// takes it again from DecodedFormFor when the epoch it took it in has
// passed. (The layout stamp changes too, memory/heap.h.)
extern uint32_t DecodedEpoch;

// The entries for the binary whose bytes start at code and which is size
// bytes long (min(size, 0xFFFF) of them, and the one past the end). Valid
// until the forms are dropped (DecodedEpoch).
inline DecodedEntry* DecodedFormFor(const uint8_t* code, uint32_t size) {
  DecodedForm* set = DecodedFormSet(code, size);
  if (__builtin_expect(set[0].code == code && set[0].size == size, 1)) return DecodedArea + set[0].first;
  return DecodedFormMiss(code, size);
}

// Whether the binary whose bytes start at code (size bytes) has a form
// now. While DecodedEpoch then stays the same, nothing has written into
// the binary or resized it: every such write drops the forms.
inline bool HasDecodedForm(const uint8_t* code, uint32_t size) {
  const DecodedForm* set = DecodedFormSet(code, size);
  return (set[0].code == code && set[0].size == size) || (set[1].code == code && set[1].size == size);
}

// Decodes the entry for position pc (< min(size, 0xFFFF)) of the binary
// from its bytes as they are.
// Sequences are made only when fuse is set.
void DecodeEntry(const uint8_t* code, uint32_t size, uint32_t pc, bool fuse, const DecodedLabels& labels,
                 DecodedEntry* out);

// Forms made and area resets since start (for tests of the area's reuse).
extern uint32_t DecodedFormsMade, DecodedAreaResets;

// Whether a native function may write into a binary that has a form: set
// when a form is made for a binary a native was given the address of, or
// a native is given one that has a form; cleared when the forms are
// dropped. A native may keep an address and write through it in a later
// call, so what it was given is remembered for the rest of the run: heap
// binaries by a bit (kNativeSeenBit, which moves with them), binaries of
// packages, which carry no bits of ours, in a table of
// kNativePackageBinaries; once that is full, every form is at risk.
extern bool NativeMayWriteForms;
constexpr uint32_t kNativePackageBinaries = 32;
// Before a native call that is given the bytes of the binary o.
void NoteNativeBinary(ObjHeader* o);
// After a native call: drops the forms when the native may have written
// into the bytes of one.
inline void DecodedFormsAfterNative() {
  if (NativeMayWriteForms) DecodedFormsDrop();
}
