// The character copy loop, as velc writes `for j := a to b [by k] do
// s[p + j] := v[j]` (or `s[j] := v[j]`): every turn reads one character of
// a String and stores it into another, then the loop end steps j and tests
// the limit. The instruction loop recognises the turn from its bytes when
// the loop end branches back to it, and runs whole turns at once while
// every operand is of the kind the fast paths take; a turn that meets
// anything else is left to the instructions, which run it one by one.
// What a match found is remembered with the bytes it read, and holds only
// while they are the same.
#pragma once
#include "interp/symname.h"
#include "memory/ref.h"

struct CopyLoop {
  uint32_t dest, offset, source, index;  // locals s, p, v, j
  bool hasOffset;                        // s[p + j] rather than s[j]
  Ref increment;                         // the constant pushed before incr-var
  uint32_t limitOp, limitIndex;          // how the loop end pushes the limit
  uint32_t start;                        // the pc of the turn's first instruction
  uint32_t exit;                         // the pc after the loop end
  uint32_t instructions;                 // in a turn, the loop end included
};

namespace copy_loop {
// Opcodes and freq-func indexes as the loop decodes them.
constexpr uint32_t kPushLiteral = 3, kPushConstant = 4, kGetVar = 15, kIncrVar = 22, kLoopNotDone = 23,
                   kFreqFunc = 24;
constexpr uint32_t kAdd = 0, kAref = 2, kSetAref = 3;

// Decodes the instruction at *pc (opcode and operand) and steps past it;
// false when it does not lie wholly inside the first 0xFFF0 bytes.
[[gnu::always_inline]] inline bool Next(const uint8_t* code, uint32_t len, uint32_t* pc, uint32_t* op, uint32_t* operand) {
  uint32_t at = *pc;
  if (at >= len || at >= 0xFFF0) return false;
  uint32_t byte = code[at];
  *op = byte >> 3;
  *operand = byte & 7;
  if (*operand == 7) {
    if (at + 2 >= len) return false;
    *operand = (uint32_t(code[at + 1]) << 8) | code[at + 2];
    *pc = at + 3;
  } else {
    *pc = at + 1;
  }
  return true;
}

[[gnu::always_inline]] inline bool Expect(const uint8_t* code, uint32_t len, uint32_t* pc, uint32_t op, uint32_t* operand) {
  uint32_t o;
  return Next(code, len, pc, &o, operand) && o == op;
}
}  // namespace copy_loop

// A quick refusal at the store, made before the match: the pop, the push
// of a step of 1 (one byte) or -1 (three bytes) and an incr-var follow.
[[gnu::always_inline]] inline bool MayBeCopyStore(const uint8_t* code, uintptr_t len, uintptr_t pc) {
  constexpr uint8_t kPushOne = (copy_loop::kPushConstant << 3) | 4, kPushLong = (copy_loop::kPushConstant << 3) | 7;
  if (pc + 6 >= len || code[pc] != 0) return false;
  uintptr_t incr;
  if (code[pc + 1] == kPushOne)
    incr = pc + 2;
  else if (code[pc + 1] == kPushLong && code[pc + 2] == 0xFF && code[pc + 3] == 0xFC)
    incr = pc + 4;
  else
    return false;
  return (code[incr] >> 3) == copy_loop::kIncrVar;
}

// Whether the turn that starts at `start` is a copy loop whose loop end is
// the incr-var of local j at `incr`, with every local index below nloc.
inline bool MatchCopyLoop(const uint8_t* code, uint32_t len, uint32_t start, uint32_t incr, uint32_t j,
                          uint32_t nloc, CopyLoop* m) {
  using namespace copy_loop;
  if (start >= incr || incr >= len) return false;
  uint32_t pc = start, x, y;
  if (!Expect(code, len, &pc, kGetVar, &m->dest)) return false;
  if (!Expect(code, len, &pc, kGetVar, &x)) return false;
  if (x == j) {
    m->hasOffset = false;
    m->instructions = 11;
  } else {
    m->hasOffset = true;
    m->offset = x;
    if (!Expect(code, len, &pc, kGetVar, &y) || y != j) return false;
    if (!Expect(code, len, &pc, kFreqFunc, &y) || y != kAdd) return false;
    m->instructions = 13;
  }
  if (!Expect(code, len, &pc, kGetVar, &m->source)) return false;
  if (!Expect(code, len, &pc, kGetVar, &y) || y != j) return false;
  if (!Expect(code, len, &pc, kFreqFunc, &y) || y != kAref) return false;
  if (!Expect(code, len, &pc, kFreqFunc, &y) || y != kSetAref) return false;
  if (pc >= len || code[pc] != 0) return false;  // pop
  pc++;
  if (!Expect(code, len, &pc, kPushConstant, &y)) return false;
  m->increment = Ref(int32_t(int16_t(uint16_t(y))));
  if (pc != incr || !Expect(code, len, &pc, kIncrVar, &y) || y != j) return false;
  uint32_t op;
  if (!Next(code, len, &pc, &op, &m->limitIndex)) return false;
  if (op != kPushLiteral && op != kGetVar && op != kPushConstant) return false;
  m->limitOp = op;
  if (!Expect(code, len, &pc, kLoopNotDone, &y) || y != start) return false;
  m->start = start;
  m->exit = pc;
  m->index = j;
  if (!IsInteger(m->increment) || m->increment == 0) return false;
  // (a limit read from the index itself is read after each step: the
  // turns' plan, which reads it once, does not take it)
  return m->dest < nloc && m->source < nloc && j < nloc && (!m->hasOffset || m->offset < nloc) &&
         (op != kGetVar || (m->limitIndex < nloc && m->limitIndex != j));
}

// Whether the set-aref just run, with the pc now at `pc`, is the store of a
// copy loop: the pop, the push of the step, the incr-var, the limit and the
// branch back follow, and the turn they branch to is a copy turn.
inline bool MatchCopyLoopAt(const uint8_t* code, uintptr_t len, uintptr_t pc, uintptr_t nloc, CopyLoop* m) {
  using namespace copy_loop;
  if (pc + 8 >= len || pc >= 0xFFF0 || code[pc] != 0) return false;  // pop
  uint32_t at = uint32_t(pc) + 1, op, step, j, limit;
  if (!Next(code, uint32_t(len), &at, &op, &step) || op != kPushConstant) return false;
  uint32_t incr = at;
  if (!Expect(code, uint32_t(len), &at, kIncrVar, &j) || !Next(code, uint32_t(len), &at, &op, &limit)) return false;
  uint32_t target;
  if (!Expect(code, uint32_t(len), &at, kLoopNotDone, &target)) return false;
  return MatchCopyLoop(code, uint32_t(len), target, incr, j, uint32_t(nloc), m);
}

// MatchCopyLoopAt, its successes remembered by place (the bytes, the
// instructions' length and the count of locals): a remembered match holds
// while the bytes from the turn's start to the loop's exit are the same,
// which a comparison of them shows.
bool MatchCopyLoopRemembered(const uint8_t* code, uintptr_t len, uintptr_t pc, uintptr_t nloc, CopyLoop* m);

// A String as the element fast paths take it: a binary of class String
// (the letters, in any case), of n characters.
inline bool CopyLoopString(Ref r, uint32_t* n) {
  if (!IsPointer(r)) return false;
  ObjHeader* o = RefToObject(r);
  if (GetObjPrimClass(o) != kBinaryFlags || !IsStringClass(o->classWord)) return false;
  *n = GetObjectSize(o) / 2;
  return true;
}

// What stays the same through the turns (no instruction of a turn changes
// a local but j, nor any class or length): the two Strings, the offset and
// the limit, when each is of the kind the fast paths take.
struct CopyRun {
  const uint8_t* from;
  uint8_t* to;
  uint32_t fromLength, toLength;  // in characters
  Ref offset;                     // 0 for s[j]
  Ref limit;
};
inline bool PlanCopyRun(const CopyLoop& m, const Ref* loc, const Ref* lits, uint32_t nlits, CopyRun* r) {
  Ref s = loc[m.dest], v = loc[m.source];
  if (!CopyLoopString(v, &r->fromLength) || !IsHeapPtr(s) || !CopyLoopString(s, &r->toLength)) return false;
  // (a destination that has decoded forms is left to the instructions,
  // whose store drops them)
  if (RefToObject(s)->reserved & kDecodedFormBit) return false;
  r->offset = 0;
  if (m.hasOffset) {
    r->offset = loc[m.offset];
    if (!IsInteger(r->offset)) return false;
  }
  if (m.limitOp == copy_loop::kPushConstant) {
    r->limit = Ref(int32_t(int16_t(uint16_t(m.limitIndex))));
  } else if (m.limitOp == copy_loop::kGetVar) {
    r->limit = loc[m.limitIndex];
  } else {
    if (m.limitIndex >= nlits) return false;
    r->limit = lits[m.limitIndex];
  }
  if (!IsInteger(r->limit)) return false;
  r->from = ObjectPayload(RefToObject(v));
  r->to = ObjectPayload(RefToObject(s));
  return true;
}

// One turn for j = jv: the unit of the destination written, the character,
// j after the step and whether the loop goes on. False: the turn is left to
// the instructions (nothing has been changed).
struct CopyTurn {
  uint8_t* unit;
  uint32_t character;
  Ref next;
  bool again;
};
[[gnu::always_inline]] inline bool PlanCopyTurn(const CopyLoop& m, const CopyRun& r, Ref jv, CopyTurn* t) {
  if (!IsInteger(jv)) return false;
  Ref at = r.offset + jv;  // integer addition on the encoded Refs wraps as add does
  uint32_t j = uint32_t(RefToInteger(jv)), i = uint32_t(RefToInteger(at));
  if (j >= r.fromLength || i >= r.toLength) return false;
  t->character = (uint32_t(r.from[2 * j]) << 8) | r.from[2 * j + 1];
  t->unit = r.to + 2 * i;
  t->next = jv + m.increment;
  t->again = int32_t(m.increment) > 0 ? int32_t(t->next) <= int32_t(r.limit) : int32_t(t->next) >= int32_t(r.limit);
  return true;
}

// Whether the loop goes on after the step to `next`.
inline bool CopyLoopGoesOn(const CopyLoop& m, const CopyRun& r, Ref next) {
  return int32_t(m.increment) > 0 ? int32_t(next) <= int32_t(r.limit) : int32_t(next) >= int32_t(r.limit);
}

// After the store of a set-aref, with the pc at `pc`: when it is the store
// of a copy loop whose operands the fast paths take, runs the rest of the
// turn (pop, step, test) and the turns after it while each one's operands
// allow and no interrupt waits, and gives the pc to go on at (the start of
// the first turn left to the instructions, or the exit). The caller drops
// the stored value (the pop). False: nothing was done.
bool RunCopyLoop(const uint8_t* code, uintptr_t len, uintptr_t pc, Ref* loc, uintptr_t nloc, const Ref* lits,
                 uintptr_t nlits, uintptr_t* resume);
