// InstructionLoop: fetch, decode and run bytecode until the function stack
// is empty. Calls never nest the loop; they push entries and the loop goes
// on in the callee.
//
// The loop keeps the current entry, the pc, the top of the reference stack
// and the addresses and sizes of the current instructions, literals and arg
// frame in locals. Only a few instructions can change any of them (a call,
// a return, anything that allocates, grows a frame or runs a built-in):
// those write the pc and the stack index back first (so the fatal report,
// the collector and the callee see them) and read everything afresh after.
// The instructions that cannot (constants, locals, branches, integer
// arithmetic and comparison, element reads) run on the locals alone and
// give way to the general path on any operand they do not handle.
//
// A check build (VEL_LOOP_CHECK) compares the locals with the current
// entry and pointers before every instruction and runs the general
// primitive beside every fast one, ending the run on any difference.
#include "interp/loop.h"
#include <cstdio>
#include <cstring>
#include "frames/frame.h"
#include "frames/lookup.h"
#include "host/haiku.h"
#include "interp/call_fast.h"
#include "interp/copy_loop.h"
#include "interp/decoded.h"
#include "interp/digit_loop.h"
#include "interp/funcstack.h"
#include "interp/iterator.h"
#include "interp/paths.h"
#include "interp/symname.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "prims/fqfn.h"
#include "shell/positions.h"

#ifdef VEL_FUZZ
uint64_t InstructionBudget = 0;
#endif

namespace {

enum Opcode : uint32_t {
  kOpSimple = 0,
  kOpPushLiteral = 3,
  kOpPushConstant = 4,
  kOpCall = 5,
  kOpInvoke = 6,
  kOpSend = 7,
  kOpSendIfDefined = 8,
  kOpResend = 9,
  kOpResendIfDefined = 10,
  kOpBranch = 11,
  kOpBranchIfTrue = 12,
  kOpBranchIfFalse = 13,
  kOpFindVar = 14,
  kOpGetVar = 15,
  kOpMakeFrame = 16,
  kOpMakeArray = 17,
  kOpGetPath = 18,
  kOpSetPath = 19,
  kOpSetVar = 20,
  kOpFindAndSetVar = 21,
  kOpIncrVar = 22,
  kOpBranchIfLoopNotDone = 23,
  kOpFreqFunc = 24,
  kOpNewHandlers = 25,
};

enum Simple : uint32_t {
  kPop = 0,
  kDup = 1,
  kReturn = 2,
  kPushSelf = 3,
  kSetLexScope = 4,
  kIterNext = 5,
  kIterDone = 6,
  kPopHandlers = 7,
};

inline Ref Literal(uint32_t b) {
  if (!CurLiterals) Crash("InstructionLoop: literals are not an array");
  if (b >= GetNumSlots(CurLiterals)) Crash("InstructionLoop: literal index out of range");
  return ObjectSlots(CurLiterals)[b];
}

inline Ref SymbolLiteral(uint32_t b) {
  Ref name = Literal(b);
  if (!IsSymbol(name)) Crash("InstructionLoop: variable name is not a symbol");
  return name;
}

inline Ref& Local(uint32_t b) {
  if (!CurLocals) Crash("InstructionLoop: arg frame is not a frame");
  if (b >= GetNumSlots(CurLocals)) Crash("InstructionLoop: local index out of range");
  return ObjectSlots(CurLocals)[b];
}

void InsSetLexScope(FuncEntry* e) {
  Ref fn = PopRef();
  if (!IsFrame(fn) || GetNumSlots(RefToObject(fn)) < 4) Crash("InstructionLoop: set-lex-scope of something that is not a function");
  Ref copy = Clone(fn);
  PushRef(copy);
  Ref tmpl = ObjectSlots(RefToObject(copy))[3];
  if (!IsFrame(tmpl) || GetNumSlots(RefToObject(tmpl)) < 3) Crash("InstructionLoop: set-lex-scope of a function without an arg frame");
  Ref t = Clone(tmpl);
  Ref* s = ObjectSlots(RefToObject(t));
  s[0] = e->locals;
  s[1] = e->receiver;
  s[2] = e->implementor;
  copy = PopRef();
  SetArrayElement(copy, 3, t);
  PushRef(copy);
}

// The name is a literal of the running function, reachable through it; it
// is read again after every step that may move it (the lookups intern)
// rather than held on the reference stack.
void InsFindVar(FuncEntry* e, uint32_t b) {
  Ref v = LexicalLookup(e->locals, SymbolLiteral(b));
  if (!GetSlotSuccess) {
    v = FullLookup(e->receiver, SymbolLiteral(b));
    if (!GetSlotSuccess) {
      v = GetSlot(GlobalsRef, SymbolLiteral(b));
      if (!GetSlotSuccess) CrashWith("InstructionLoop: find-var failed for ", SymbolName(SymbolLiteral(b)));
    }
  }
  PushRef(v);
}

// The value stays on top of the stack until the assignment is done; it and
// the name are read again after every step that may move them.
void InsFindAndSetVar(FuncEntry* e, uint32_t b) {
  RefStackAt(0);  // the value must be there
  if (!LexicalAssignment(e->locals, SymbolLiteral(b), RefStack[RefSP]) &&
      !Assignment(e->receiver, SymbolLiteral(b), RefStack[RefSP])) {
    GetSlot(GlobalsRef, SymbolLiteral(b));
    if (GetSlotSuccess)
      SetSlot(GlobalsRef, SymbolLiteral(b), RefStack[RefSP]);
    else
      SetSlot(e->locals, SymbolLiteral(b), RefStack[RefSP]);
  }
  RefSP -= 1;
}

void InsIncrVar(uint32_t b) {
  Ref inc = RefStackAt(0);
  if (!IsInteger(inc)) Crash("InstructionLoop: non-integer operands for incr-var");
  Ref& local = Local(b);
  if (!IsInteger(local)) Crash("InstructionLoop: non-integer operands for incr-var");
  local += inc;
  PushRef(local);
}

void InsBranchIfLoopNotDone(FuncEntry* e, uint32_t b) {
  Ref limit = PopRef();
  Ref index = PopRef();
  Ref incr = PopRef();
  if (!IsInteger(incr) || !IsInteger(index) || !IsInteger(limit))
    Crash("InstructionLoop: branch-if-loop-not-done incr/index/limit is not an integer");
  if (incr == 0) Crash("InstructionLoop: branch-if-loop-not-done incr is zero");
  int32_t i = int32_t(index), l = int32_t(limit);
  if ((int32_t(incr) > 0 && i <= l) || (int32_t(incr) < 0 && i >= l)) e->pc = b;
}

// The loop fetches at pc < len without a wrap of the 16-bit pc: len is the
// length of the instructions but at most 0xFFFF. The one byte beyond, at
// 0xFFFF in a longer binary, is fetched on the way out (pc then wraps to 0).
inline uint32_t FetchLimit(ObjHeader* ins) {
  uint32_t n = GetObjectSize(ins);
  return n < 0xFFFF ? n : 0xFFFF;
}
// Out of line: only the slow paths ask.
[[gnu::noinline, gnu::cold]] uint32_t CodeLength() { return CurInstructions ? GetObjectSize(CurInstructions) : 0; }

// The pc has run past the end of the instructions (or there are none).
// Out of line, so that no fetch has to keep the pc and the stack index
// where a shared report would want them.
[[noreturn, gnu::noinline, gnu::cold]] void FetchOutside() {
  if (!CurInstructions) Crash("InstructionLoop: instructions are not a binary");
  Crash("InstructionLoop: pc past the end of the instructions");
}

}  // namespace

#ifdef VEL_LOOP_CHECK
namespace {
// The general primitive on the operands the fast path used (still on the
// reference stack, whose index is written back): its result and what it
// leaves on the stack must be the fast path's.
void CheckFastPrimitive(uint32_t index, int32_t top, Ref fast) {
  Ref general = Fqfn[index]();
  if (TakeStartedCall() || general != fast || RefSP != top - kFqfnOperands[index]) {
    fprintf(stderr, "InstructionLoop check: primitive %u gave 0x%X fast, 0x%X general\n", index, unsigned(fast),
            unsigned(general));
    Crash(nullptr);
  }
}

// get-path: InsGetPath on the same operands (still on the stack) must push
// the fast value and leave the lookup's globals as the fast path did.
void CheckFastGetPath(bool flag, int32_t top, Ref fast) {
  bool success = GetSlotSuccess;
  Ref implementor = LookupImplementor;
  InsGetPath(flag);
  if (RefSP != top - 1 || RefStack[RefSP] != fast || GetSlotSuccess != success ||
      LookupImplementor != implementor) {
    fprintf(stderr, "InstructionLoop check: get-path gave 0x%X fast, 0x%X general\n", unsigned(fast),
            unsigned(RefStack[RefSP]));
    Crash(nullptr);
  }
}

// find-var: InsFindVar on the same stack must push the fast value and leave
// the lookup's globals as the fast path did.
void CheckFastFindVar(FuncEntry* e, uint32_t b, int32_t top, Ref fast) {
  bool success = GetSlotSuccess;
  Ref implementor = LookupImplementor;
  InsFindVar(e, b);
  if (RefSP != top + 1 || RefStack[RefSP] != fast || GetSlotSuccess != success ||
      LookupImplementor != implementor) {
    fprintf(stderr, "InstructionLoop check: find-var gave 0x%X fast, 0x%X general\n", unsigned(fast),
            unsigned(RefStack[RefSP]));
    Crash(nullptr);
  }
}

// set-path into an existing slot: InsSetPath on the same operands must store
// into the slot the fast path found (which holds something else first), not
// grow the frame, and leave the stack as the fast path does.
void CheckFastSetPath(bool flag, int32_t top) {
  Ref value = RefStack[top], path = RefStack[top - 1], frame = RefStack[top - 2];
  ObjHeader* f = RefToObject(frame);
  Ref map = f->classWord;
  uint32_t n = GetNumSlots(f);
  int32_t i = FindSlot(frame, path);
  Ref old = ObjectSlots(f)[i];
  ObjectSlots(f)[i] = value == NILREF ? TRUEREF : NILREF;
  InsSetPath(flag);
  bool same = RefSP == top - (flag ? 2 : 3) && (!flag || RefStack[RefSP] == value) && f->classWord == map &&
              GetNumSlots(f) == n && ObjectSlots(f)[i] == value;
  ObjectSlots(f)[i] = old;  // the fast path stores next
  if (!same) Crash("InstructionLoop check: set-path stored otherwise than its fast path");
}

// The entry at pc must be what its bytes decode to now (unless it is not
// decoded yet): a writer of a binary that does not drop its forms shows up
// here.
void CheckDecoded(const uint8_t* code, uint32_t size, uintptr_t pc, const DecodedEntry* d, bool fuse,
                  const DecodedLabels& labels) {
  if (d->handler == labels.undecoded || d->handler == labels.outside) return;
  // (an entry of the digit pair loop whose turn changed is made again by
  // its label)
  if (d->kind == kDecDigitPairs && !DigitLoopAt(uint32_t(d->v), code, pc, size)) return;
  DecodedEntry fresh;
  DecodeEntry(code, size, uint32_t(pc), fuse, labels, &fresh);
  if (memcmp(&fresh, d, sizeof fresh) != 0) {
    fprintf(stderr, "InstructionLoop check: the decoded entry at pc 0x%X differs from its bytes\n", unsigned(pc));
    Crash(nullptr);
  }
}

void CheckFetch(uintptr_t pc, uintptr_t len, const DecodedEntry* dec, uint32_t epoch, bool running) {
  const DecodedEntry* d = dec + pc;
  bool inForm = d >= DecodedArea && d < DecodedArea + kDecodedAreaEntries && epoch == DecodedEpoch;
  if (pc > len || !running ? d != &DecodedOutside : !inForm)
    Crash("InstructionLoop check: the fetch would take an entry of another form or epoch");
}

// An array made by make-array where the fast path foresaw it: at that
// place, of that size, with that class and those elements (the first 32).
struct MadeArray {
  uint8_t* at;
  Ref cls;
  uint32_t count;
  Ref elements[32];
};
void CheckMadeArray(const MadeArray& m, Ref made) {
  ObjHeader* a = RefToObject(made);
  bool same = IsArray(made) && reinterpret_cast<uint8_t*>(a) == m.at && GetNumSlots(a) == m.count &&
              a->reserved == 0 && a->classWord == m.cls;
  for (uint32_t i = 0; same && i < m.count && i < 32; i++) same = ObjectSlots(a)[i] == m.elements[i];
  if (!same) Crash("InstructionLoop check: make-array made otherwise than its fast path foresaw");
}

void CheckDigitTurns(bool same) {
  if (!same) Crash("InstructionLoop check: turns of a digit pair loop ran otherwise than their fused step");
}

[[noreturn]] void SuperDiffers(uintptr_t fusedPc, uintptr_t pc, intptr_t fusedTop, intptr_t top) {
  fprintf(stderr, "InstructionLoop check: a decoded sequence ended at pc 0x%X, top %d; its instructions at 0x%X, top %d (or left another top entry or local)\n",
          unsigned(fusedPc), int(fusedTop), unsigned(pc), int(top));
  Crash(nullptr);
}

// The locals must hold what the current entry and pointers give when read
// afresh.
void CheckLocals(const FuncEntry* e, const uint8_t* code, uint32_t len, const Ref* lits, uint32_t nlits,
                 const Ref* loc, uint32_t nloc) {
  bool same = e == &FuncStack[FuncSP];
  ObjHeader* ins = CurInstructions;
  same = same && (ins ? code == ObjectPayload(ins) && len == FetchLimit(ins) : code == nullptr && len == 0);
  same = same && (CurLiterals ? lits == ObjectSlots(CurLiterals) && nlits == GetNumSlots(CurLiterals)
                              : lits == nullptr && nlits == 0);
  same = same && (CurLocals ? loc == ObjectSlots(CurLocals) && nloc == GetNumSlots(CurLocals)
                            : loc == nullptr && nloc == 0);
  if (!same) Crash("InstructionLoop check: the loop's locals differ from the current entry");
}

// A return that took back what the loop kept for the caller: the current-
// function pointers must be what reading them afresh gives, and the loop's
// locals what they give.
void CheckKeptCaller(const uint8_t* code, uint32_t size, uint32_t len, const Ref* lits, uint32_t nlits,
                     const Ref* loc, uint32_t nloc) {
  ObjHeader *ins = CurInstructions, *l = CurLiterals, *a = CurLocals;
  RefreshGlobalPointers();
  if (ins != CurInstructions || l != CurLiterals || a != CurLocals || !ins || size != GetObjectSize(ins))
    Crash("InstructionLoop check: a return took back a caller's state that no longer holds");
  CheckLocals(&FuncStack[FuncSP], code, len, lits, nlits, loc, nloc);
}
}  // namespace
#endif

// aref of l and r when r is an integer and l an array or a String (a
// binary of class String) with that index inside it: the element in *v.
[[gnu::always_inline]] inline bool ElementFast(Ref l, Ref r, Ref* v) {
  if (!IsInteger(r) || !IsPointer(l)) return false;
  ObjHeader* o = RefToObject(l);
  uint32_t i = uint32_t(RefToInteger(r));
  if (GetObjPrimClass(o) == kArrayFlags && i < GetNumSlots(o)) {
    *v = ObjectSlots(o)[i];
    return true;
  }
  if (GetObjPrimClass(o) == kBinaryFlags && i < GetObjectSize(o) / 2 && IsStringClass(o->classWord)) {
    const uint8_t* unit = ObjectPayload(o) + 2 * i;
    *v = CharacterToRef((uint32_t(unit[0]) << 8) | unit[1]);
    return true;
  }
  return false;
}

CallerState Callers[kFuncStackSize];
// equals of l and r as its fast case takes them (one Ref, two symbols
// compared by name, two integers): whether they are equal in *same.
[[gnu::always_inline]] inline bool EqualsFast(Ref l, Ref r, bool* same) {
  if (l == r) {
    *same = true;
    return true;
  }
  if (IsSymbol(l) && IsSymbol(r)) {
    *same = SymbolsMatch(l, r);
    return true;
  }
  *same = false;
  return IsInteger(l | r);
}

void InstructionLoop() {
  // Labels by first byte: opcode o with short operand b is o * 8 + b; a
  // long operand (b = 7) is read first and the opcode dispatched through
  // kOps.
  static void* const kOps[32] = {
      &&op_invalid, &&op_invalid, &&op_invalid, &&op_push_literal, &&op_push_constant, &&op_call,
      &&op_invoke, &&op_send, &&op_send_if_defined, &&op_resend, &&op_resend_if_defined, &&op_branch,
      &&op_branch_if_true, &&op_branch_if_false, &&op_find_var, &&op_get_var, &&op_make_frame,
      &&op_make_array, &&op_get_path, &&op_set_path, &&op_set_var, &&op_find_and_set_var, &&op_incr_var,
      &&op_branch_if_loop_not_done, &&op_freq_func, &&op_new_handlers, &&op_invalid, &&op_invalid,
      &&op_invalid, &&op_invalid, &&op_invalid, &&op_invalid,
  };
  static void* const kSimple[8] = {
      &&s_pop, &&s_dup, &&s_return, &&s_push_self, &&s_set_lex_scope, &&s_iter_next, &&s_iter_done,
      &&s_pop_handlers,
  };
  // The primitives in freq-func numbering; those without a fast path go
  // straight to CallFqfn.
  static void* const kFq[kNumFqfn] = {
      &&fq_add, &&fq_subtract, &&fq_aref, &&fq_set_aref, &&fq_equals, &&fq_not, &&fq_not_equals,
      &&fq_multiply, &&fq_divide, &&fq_div, &&fq_less_than, &&fq_greater_than, &&fq_greater_or_equal,
      &&fq_less_or_equal, &&fq_bit_and, &&fq_bit_or, &&freq_general, &&freq_general, &&fq_length,
      &&fq_clone, &&fq_set_class, &&fq_add_array_slot, &&fq_stringer, &&freq_general, &&fq_class_of,
  };
  static void* kBytes[256];
  static DecodedLabels kLabels;
// The labels of single instructions, in the order of kOps, kSimple and kFq
// (X for each label, I for an invalid opcode), and the labels for each
// length that step the pc and go there.
#define DEC_OPS(X, I)                                                                                  \
  I I I X(op_push_literal) X(op_push_constant) X(op_call) X(op_invoke) X(op_send) X(op_send_if_defined) \
      X(op_resend) X(op_resend_if_defined) X(op_branch) X(op_branch_if_true) X(op_branch_if_false)      \
          X(op_find_var) X(op_get_var) X(op_make_frame) X(op_make_array) X(op_get_path) X(op_set_path) \
              X(op_set_var) X(op_find_and_set_var) X(op_incr_var) X(op_branch_if_loop_not_done)        \
                  X(op_freq_func) X(op_new_handlers) I I I I I I
#define DEC_SIMPLE(X) \
  X(s_pop) X(s_dup) X(s_return) X(s_push_self) X(s_set_lex_scope) X(s_iter_next) X(s_iter_done) X(s_pop_handlers)
#define DEC_FQ(X)                                                                                       \
  X(fq_add) X(fq_subtract) X(fq_aref) X(fq_set_aref) X(fq_equals) X(fq_not) X(fq_not_equals) X(fq_multiply) \
      X(fq_divide) X(fq_div) X(fq_less_than) X(fq_greater_than) X(fq_greater_or_equal) X(fq_less_or_equal)  \
          X(fq_bit_and) X(fq_bit_or) X(freq_general) X(freq_general) X(fq_length) X(fq_clone)              \
              X(fq_set_class) X(fq_add_array_slot) X(fq_stringer) X(freq_general) X(fq_class_of)
// every label once, for the stepping labels
#define DEC_FQ_ONCE(X)                                                                                  \
  X(fq_add) X(fq_subtract) X(fq_aref) X(fq_set_aref) X(fq_equals) X(fq_not) X(fq_not_equals) X(fq_multiply) \
      X(fq_divide) X(fq_div) X(fq_less_than) X(fq_greater_than) X(fq_greater_or_equal) X(fq_less_or_equal)  \
          X(fq_bit_and) X(fq_bit_or) X(freq_general) X(fq_length) X(fq_clone) X(fq_set_class)             \
              X(fq_add_array_slot) X(fq_stringer) X(fq_class_of)
#define DEC_LABEL1(name) &&d1_##name,
#define DEC_LABEL3(name) &&d3_##name,
#define DEC_PLAIN &&plain_one,
// The labels of a family of sequences, in DecodedOp order (the compare
// families have only the compares; the others lead to plain_one, unused).
// The stepping labels of a sequence's label L, by the bytes it covers
// (2 to kMaxSequenceBytes; 0 and 1 unused).
#define DEC_K(L)                                                                                        \
  &&plain_one, &&plain_one, &&L##_k2, &&L##_k3, &&L##_k4, &&L##_k5, &&L##_k6, &&L##_k7, &&L##_k8, &&L##_k9, \
      &&L##_k10, &&L##_k11, &&L##_k12, &&L##_k13, &&L##_k14, &&L##_k15, &&L##_k16
#define DEC_K_PLAIN                                                                                         \
  &&plain_one, &&plain_one, &&plain_one, &&plain_one, &&plain_one, &&plain_one, &&plain_one, &&plain_one, \
      &&plain_one, &&plain_one, &&plain_one, &&plain_one, &&plain_one, &&plain_one, &&plain_one, &&plain_one, \
      &&plain_one
#define DOP_LABELS(p)                                                                                  \
  {DEC_K(p##add)}, {DEC_K(p##subtract)}, {DEC_K(p##multiply)}, {DEC_K(p##div)}, {DEC_K(p##less)},      \
      {DEC_K(p##greater)}, {DEC_K(p##less_or_equal)}, {DEC_K(p##greater_or_equal)}, {DEC_K(p##equals)}, \
      {DEC_K(p##not_equals)}, {DEC_K(p##div_const)}
#define DOP_COMPARE_LABELS(p)                                                                         \
  {DEC_K_PLAIN}, {DEC_K_PLAIN}, {DEC_K_PLAIN}, {DEC_K_PLAIN}, {DEC_K(p##less)}, {DEC_K(p##greater)}, \
      {DEC_K(p##less_or_equal)}, {DEC_K(p##greater_or_equal)}, {DEC_K(p##equals)}, {DEC_K(p##not_equals)}, \
      {DEC_K_PLAIN}
  if (!kBytes[0]) {
    // The long forms of the common instructions read their operand and go
    // straight to the instruction; the others go through kOps.
    void* kLong[32];
    for (int op = 0; op < 32; op++) kLong[op] = &&long_operand;
    kLong[kOpPushLiteral] = &&long_push_literal;
    kLong[kOpPushConstant] = &&long_push_constant;
    kLong[kOpGetVar] = &&long_get_var;
    kLong[kOpSetVar] = &&long_set_var;
    kLong[kOpIncrVar] = &&long_incr_var;
    kLong[kOpBranch] = &&long_branch;
    kLong[kOpBranchIfTrue] = &&long_branch_if_true;
    kLong[kOpBranchIfFalse] = &&long_branch_if_false;
    kLong[kOpBranchIfLoopNotDone] = &&long_branch_if_loop_not_done;
    kLong[kOpFreqFunc] = &&op_freq_func_long;
    // The short forms of the common instructions take their operand from
    // the byte on the way in; the others through short_operand.
    void* kShort[32];
    for (int op = 0; op < 32; op++) kShort[op] = &&short_operand;
    kShort[kOpPushLiteral] = &&short_push_literal;
    kShort[kOpPushConstant] = &&short_push_constant;
    kShort[kOpCall] = &&short_call;
    kShort[kOpSend] = &&short_send;
    kShort[kOpGetVar] = &&short_get_var;
    kShort[kOpSetVar] = &&short_set_var;
    kShort[kOpIncrVar] = &&short_incr_var;
    kShort[kOpBranch] = &&short_branch;
    kShort[kOpBranchIfTrue] = &&short_branch_if_true;
    kShort[kOpBranchIfFalse] = &&short_branch_if_false;
    kShort[kOpBranchIfLoopNotDone] = &&short_branch_if_loop_not_done;
    for (int byte = 0; byte < 256; byte++) {
      int op = byte >> 3, b = byte & 7;
      kBytes[byte] = b == 7 ? kLong[op] : op == 0 ? kSimple[b] : op == kOpFreqFunc ? kFq[b] : kShort[op];
    }
    // The labels decoded entries run.
    kLabels.plain = &&plain_one;
    kLabels.undecoded = &&redecode;
    kLabels.outside = &&fetch_outside;
    DecodedUndecodedLabel = &&redecode;
    DecodedOutsideLabel = &&fetch_outside;
    DecodedOutside.handler = &&fetch_outside;
    void* const ops1[32] = {DEC_OPS(DEC_LABEL1, DEC_PLAIN)};
    void* const ops3[32] = {DEC_OPS(DEC_LABEL3, DEC_PLAIN)};
    void* const simple[8] = {DEC_SIMPLE(DEC_LABEL1)};
    void* const fq1[kNumFqfn] = {DEC_FQ(DEC_LABEL1)};
    void* const fq3[kNumFqfn] = {DEC_FQ(DEC_LABEL3)};
    for (int op = 0; op < 32; op++) {
      kLabels.ops1[op] = ops1[op];
      kLabels.ops3[op] = ops3[op];
    }
    for (int i = 0; i < 8; i++) kLabels.simple[i] = simple[i];
    for (int i = 0; i < kNumFqfn; i++) {
      kLabels.fq1[i] = fq1[i];
      kLabels.fq3[i] = fq3[i];
    }
    void* const kinds[][kMaxSequenceBytes + 1] = {
        {DEC_K(dx_get_var_get_var)},  {DEC_K(dx_get_var_literal)}, {DEC_K(dx_get_var_path)}, {DEC_K(dx_self_path)},
        {DEC_K(dx_loop_end_literal)}, {DEC_K(dx_loop_end_var)},    {DEC_K(dx_loop_end_const)},
        {DEC_K(dx_get_var_get_var_aref)}, {DEC_K(dx_literal_get_var_aref)}, {DEC_K(dx_dup_set)},
        {DEC_K(dx_set_aref_pop)}, {DEC_K(dx_literal_equals_branch)}, {DEC_K(dx_var_literal_equals_branch)},
        {DEC_K(dx_class_equals_branch)}, {DEC_K(dx_literal_element_store)}, {DEC_K(dx_element_read_set)},
        {DEC_K(dx_class_dup_set)}, {DEC_K(dx_get_var_set)}, {DEC_K(dx_const_set)}, {DEC_K(dx_const_var_branch)},
        {DEC_K(dx_const_loop_test)}, {DEC_K(dx_var_loop_test)}, {DEC_K(dx_var_branch)},
        {DEC_K(dx_vars_element_store)}, {DEC_K(dx_class_set_equals_branch)},
        {DEC_K(dx_vars_offset_element_store)}, {DEC_K(dx_literal_call)}, {DEC_K(dx_literal_send)},
        {DEC_K(dx_iter_step)}, {DEC_K(dx_var_const_aref_set)}, {DEC_K(dx_var_var_add_slot)}};
    const DecodedKind kindOrder[] = {kDecGetVarGetVar,     kDecGetVarLiteral,     kDecGetVarPath,
                                     kDecSelfPath,         kDecLoopEndLiteral,    kDecLoopEndVar,
                                     kDecLoopEndConst,     kDecGetVarGetVarAref,  kDecLiteralGetVarAref,
                                     kDecDupSet,           kDecSetArefPop,        kDecLiteralEqualsBranch,
                                     kDecVarLiteralEqualsBranch, kDecClassEqualsBranch, kDecLiteralElementStore,
                                     kDecGetVarGetVarArefSet, kDecClassDupSet, kDecGetVarSet, kDecConstSet,
                                     kDecConstVarBranch, kDecConstLoopTest, kDecVarLoopTest, kDecVarBranch,
                                     kDecVarsElementStore, kDecClassSetEqualsBranch, kDecVarsOffsetElementStore,
                                     kDecLiteralCall,      kDecLiteralSend,       kDecIterStep,
                                     kDecVarConstArefSet,  kDecVarVarAddSlot};
    // (plain, single, the fourteen families of the integer primitives and the
    // digit pair loop have labels of their own)
    static_assert(sizeof kindOrder / sizeof kindOrder[0] == kNumDecodedKinds - 17, "a label row for every sequence");
    for (size_t i = 0; i < sizeof kindOrder / sizeof kindOrder[0]; i++)
      memcpy(kLabels.kinds[kindOrder[i]], kinds[i], sizeof kinds[i]);
    void* const constOp[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_const_)};
    void* const varConstOp[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_var_const_)};
    void* const constOpSet[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_const_set_)};
    void* const opSet[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_op_set_)};
    void* const compareBranch[][kMaxSequenceBytes + 1] = {DOP_COMPARE_LABELS(dx_branch_)};
    void* const constCompareBranch[][kMaxSequenceBytes + 1] = {DOP_COMPARE_LABELS(dx_const_branch_)};
    void* const varConstCompareBranch[][kMaxSequenceBytes + 1] = {DOP_COMPARE_LABELS(dx_var_const_branch_)};
    memcpy(kLabels.constOp, constOp, sizeof constOp);
    memcpy(kLabels.varConstOp, varConstOp, sizeof varConstOp);
    memcpy(kLabels.constOpSet, constOpSet, sizeof constOpSet);
    memcpy(kLabels.opSet, opSet, sizeof opSet);
    memcpy(kLabels.compareBranch, compareBranch, sizeof compareBranch);
    memcpy(kLabels.constCompareBranch, constCompareBranch, sizeof constCompareBranch);
    memcpy(kLabels.varConstCompareBranch, varConstCompareBranch, sizeof varConstCompareBranch);
    kLabels.digitPairs = &&dx_digit_pairs;
    void* const varConstOpSet[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_var_const_set_)};
    memcpy(kLabels.varConstOpSet, varConstOpSet, sizeof varConstOpSet);
    void* const varVarConstOp[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_var_var_const_)};
    memcpy(kLabels.varVarConstOp, varVarConstOp, sizeof varVarConstOp);
    void* const opSetPath[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_op_set_path_)};
    memcpy(kLabels.opSetPath, opSetPath, sizeof opSetPath);
    void* const pathsOpSetPath[][kMaxSequenceBytes + 1] = {
        {DEC_K(dx_paths_set_add)}, {DEC_K(dx_paths_set_subtract)}, {DEC_K(dx_paths_set_multiply)},
        {DEC_K(dx_paths_set_div)}, {DEC_K(dx_paths_set_less)}, {DEC_K(dx_paths_set_greater)},
        {DEC_K(dx_paths_set_less_or_equal)}, {DEC_K(dx_paths_set_greater_or_equal)}, {DEC_K(dx_paths_set_equals)},
        {DEC_K(dx_paths_set_not_equals)}, {DEC_K_PLAIN}};
    memcpy(kLabels.pathsOpSetPath, pathsOpSetPath, sizeof pathsOpSetPath);
    void* const varVarExprSet[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_var_var_expr_set_)};
    memcpy(kLabels.varVarExprSet, varVarExprSet, sizeof varVarExprSet);
    void* const varVarOp[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_var_var_op_)};
    memcpy(kLabels.varVarOp, varVarOp, sizeof varVarOp);
    void* const varVarOpSet[][kMaxSequenceBytes + 1] = {DOP_LABELS(dx_var_var_op_set_)};
    memcpy(kLabels.varVarOpSet, varVarOpSet, sizeof varVarOpSet);
  }

  FuncEntry* e;
  const uint8_t* code = nullptr;
  uintptr_t len = 0;
  // The decoded form of the current instructions (made for code and the
  // size, which only the slow paths want) and the entry being run.
  static uint32_t size;
  size = 0;
  DecodedEntry* dec = nullptr;
  // the epoch of the forms dec was taken in (decoded.h)
  static uint32_t decEpoch;
  decEpoch = DecodedEpoch;
  const DecodedEntry* d;
#ifdef VEL_FUZZ
  constexpr bool kFuse = false;  // every instruction counts against the budget
#else
  constexpr bool kFuse = true;
#endif
  // pointer-sized like top: no widening where they index
  uintptr_t pc, byte = 0, b = 0;
  const Ref* lits;
  uintptr_t nlits;
  Ref* loc;
  uintptr_t nloc;
  Ref* const S = RefStack;
  intptr_t top;  // pointer-sized: no widening at every use
#ifdef VEL_LOOP_CHECK
  // Where the fused loop end would have left the pc and the stack, checked
  // after the three instructions have run one by one.
  int fusedSteps = 0;
  uint32_t fusedPc = 0;
  int32_t fusedTop = 0;
  const FuncEntry* fusedEntry = nullptr;
  // Where a character copy turn would have left things, checked when the
  // instructions of the turn have run.
  uint32_t copySteps = 0, copyIndex = 0, copyPc = 0;
  int32_t copyTop = 0;
  const FuncEntry* copyEntry = nullptr;
  CopyTurn copyTurn{};
  // Where turns of the digit pair loop would have left things, checked
  // when their instructions have run: the pc, the stack, the three locals
  // and the characters stored from digitAt on.
  uint32_t digitSteps = 0, digitAt = 0, digitChars = 0;
  uintptr_t digitPc = 0;
  intptr_t digitTop = 0;
  const FuncEntry* digitEntry = nullptr;
  const DigitLoop* digitLoop = nullptr;
  Ref digitV = 0, digitP = 0, digitPos = 0;
  ObjHeader* digitString = nullptr;
  uint8_t digitUnits[2 * 2 * 16] = {};
  // Where a decoded sequence would have left the pc, the stack (and its
  // top entry) and a local, checked when its instructions have run one by
  // one.
  int superSteps = 0;
  uintptr_t superPc = 0;
  intptr_t superTop = 0, superLocal = -1;
  bool superHasValue = false;
  Ref superValue = 0, superLocalValue = 0;
  const FuncEntry* superEntry = nullptr;
  // and a slot it stores into (null: none), with the value
  Ref* superSlot = nullptr;
  Ref superSlotValue = 0;
#endif

// Write the pc and the stack index back / read everything afresh.
#define SYNC()      \
  do {              \
    e->pc = pc;     \
    RefSP = int32_t(top); \
  } while (0)
#define RELOAD()                                                 \
  do {                                                           \
    e = &FuncStack[FuncSP];                                      \
    pc = e->pc;                                                  \
    top = RefSP;                                                 \
    RELOAD_POINTERS();                                           \
    PC_BEYOND();                                                 \
  } while (0)
// A pc beyond the end of the instructions (a general step's branch, or
// instructions that shrank) fetches the outside entry; the pc does not
// change before that fetch.
#define PC_BEYOND()                                              \
  if (__builtin_expect(pc > len, 0)) dec = DecodedOutsideAt(pc)
// The locals that come from the current-function pointers.
#define RELOAD_POINTERS()                                        \
  do {                                                           \
    if (ObjHeader* ins_ = CurInstructions) {                     \
      const uint8_t* code_ = ObjectPayload(ins_);                \
      uint32_t size_ = GetObjectSize(ins_);                      \
      if (__builtin_expect(code_ != code || size_ != size || decEpoch != DecodedEpoch, 0)) { \
        code = code_;                                            \
        size = size_;                                            \
        len = FetchLimit(ins_);                                  \
        dec = DecodedFormFor(code_, size_);                      \
        decEpoch = DecodedEpoch;                                 \
      }                                                          \
    } else {                                                     \
      /* nothing to run: pc 0 fetches the outside entry */       \
      code = nullptr;                                            \
      size = 0;                                                  \
      len = 0;                                                   \
      dec = &DecodedOutside;                                     \
    }                                                            \
    if (ObjHeader* lits_ = CurLiterals) {                        \
      lits = ObjectSlots(lits_);                                 \
      nlits = GetNumSlots(lits_);                                \
    } else {                                                     \
      lits = nullptr;                                            \
      nlits = 0;                                                 \
    }                                                            \
    if (ObjHeader* loc_ = CurLocals) {                           \
      loc = ObjectSlots(loc_);                                   \
      nloc = GetNumSlots(loc_);                                  \
    } else {                                                     \
      loc = nullptr;                                             \
      nloc = 0;                                                  \
    }                                                            \
  } while (0)
// A step that may call, allocate, move or report: done with everything
// written back, then everything read again.
#define GENERAL(stmt) \
  do {                \
    SYNC();           \
    stmt;             \
    RELOAD();         \
  } while (0)

#ifdef VEL_FUZZ
#define BUDGET()                                                 \
  if (InstructionBudget && --InstructionBudget == 0) {           \
    SYNC();                                                      \
    Crash("InstructionLoop: instruction budget spent");          \
  }
#else
#define BUDGET()
#endif
#ifdef VEL_LOOP_CHECK
#define CHECK_LOCALS()                                                                      \
  do {                                                                                      \
    CheckLocals(e, code, len, lits, nlits, loc, nloc);                                      \
    if (fusedSteps && --fusedSteps == 0 && (e != fusedEntry || pc != fusedPc || top != fusedTop)) \
      Crash("InstructionLoop check: the loop end ran otherwise than its fused step");       \
    if (copySteps && --copySteps == 0 &&                                                    \
        (e != copyEntry || pc != copyPc || top != copyTop || copyIndex >= nloc ||           \
         loc[copyIndex] != copyTurn.next ||                                                 \
         ((uint32_t(copyTurn.unit[0]) << 8) | copyTurn.unit[1]) != copyTurn.character))     \
      Crash("InstructionLoop check: a copy turn ran otherwise than its fused step");        \
    if (digitSteps && --digitSteps == 0)                                                    \
      CheckDigitTurns(e == digitEntry && pc == digitPc && top == digitTop && loc[digitLoop->v] == digitV && \
                      loc[digitLoop->p] == digitP && loc[digitLoop->pos] == digitPos &&       \
                      memcmp(ObjectPayload(digitString) + 2 * digitAt, digitUnits, 2 * digitChars) == 0); \
    if (superSteps && --superSteps == 0) {                                                  \
      if (e != superEntry || pc != superPc || top != superTop ||                            \
          (superHasValue && S[top] != superValue) ||                                        \
          (superLocal >= 0 && (uintptr_t(superLocal) >= nloc || loc[superLocal] != superLocalValue)) || \
          (superSlot && *superSlot != superSlotValue))                                      \
        SuperDiffers(superPc, pc, superTop, top);                                           \
      superSlot = nullptr;                                                                  \
    }                                                                                       \
  } while (0)
// The entry about to run must be what the bytes decode to now.
#define CHECK_DECODED() CheckDecoded(code, size, pc, d, kFuse, kLabels)
// A pc beyond the end fetches the outside entry; any other, an entry of a
// form of the current epoch (or, with no instructions, the outside entry).
#define CHECK_PC() CheckFetch(pc, len, dec, decEpoch, code != nullptr)
// A sequence under check leaves what it would do in the check's record
// and runs its instructions one by one (none while another is checked).
#define SUPER_EXPECT(newPc, newTop, hasValue, value, local, localValue) \
  SUPER_EXPECT_STEPS(d->steps, newPc, newTop, hasValue, value, local, localValue)
#define SUPER_EXPECT_STEPS(steps, newPc, newTop, hasValue, value, local, localValue) \
  do {                                                           \
    if (superSteps == 0) {                                       \
      superSteps = (steps);                                      \
      superPc = (newPc);                                         \
      superTop = (newTop);                                       \
      superHasValue = (hasValue);                                \
      superValue = (value);                                      \
      superLocal = (local);                                      \
      superLocalValue = (localValue);                            \
      superEntry = e;                                            \
    }                                                            \
    SUPER_FALLBACK();                                            \
  } while (0)
// The same for a sequence that also stores value into *slot (and, of
// steps instructions, local).
#define SUPER_EXPECT_STORE(newPc, newTop, hasValue, value, slot, slotValue) \
  SUPER_EXPECT_STORE_STEPS(d->steps, newPc, newTop, hasValue, value, -1, 0, slot, slotValue)
#define SUPER_EXPECT_STORE_STEPS(steps, newPc, newTop, hasValue, value, local, localValue, slot, slotValue) \
  do {                                                                      \
    if (superSteps == 0) {                                                  \
      superSlot = (slot);                                                   \
      superSlotValue = (slotValue);                                         \
    }                                                                       \
    SUPER_EXPECT_STEPS(steps, newPc, newTop, hasValue, value, local, localValue); \
  } while (0)
#define CHECK_FAST(index, result) \
  do {                            \
    RefSP = int32_t(top);         \
    CheckFastPrimitive(index, top, result); \
  } while (0)
#define CHECK_GET_PATH(flag, result)                 \
  do {                                               \
    RefSP = int32_t(top);                            \
    CheckFastGetPath(flag, int32_t(top), result);    \
  } while (0)
#define CHECK_SET_PATH(flag)                         \
  do {                                               \
    RefSP = int32_t(top);                            \
    CheckFastSetPath(flag, int32_t(top));            \
  } while (0)
#define CHECK_FIND_VAR(b, result)                    \
  do {                                               \
    SYNC();                                          \
    CheckFastFindVar(e, b, int32_t(top), result);    \
  } while (0)
#define ITER_NEXT_ARRAY(it) (RefSP = int32_t(top), CheckedIterNextArrayStep(it))
#define ITER_DONE(it) (RefSP = int32_t(top), CheckedIterDoneStep(it))
#else
#define CHECK_LOCALS()
#define CHECK_DECODED()
#define CHECK_PC()
#define SUPER_EXPECT(newPc, newTop, hasValue, value, local, localValue)
#define SUPER_EXPECT_STEPS(steps, newPc, newTop, hasValue, value, local, localValue)
#define SUPER_EXPECT_STORE(newPc, newTop, hasValue, value, slot, slotValue)
#define SUPER_EXPECT_STORE_STEPS(steps, newPc, newTop, hasValue, value, local, localValue, slot, slotValue)
#define CHECK_FAST(index, result)
#define CHECK_GET_PATH(flag, result)
#define CHECK_SET_PATH(flag)
#define CHECK_FIND_VAR(b, result)
#define ITER_NEXT_ARRAY(it) IterNextArrayStep(it)
#define ITER_DONE(it) IterDoneStep(it)
#endif
// The interrupt is answered after every branch, call and return (where the
// next instruction is about to be fetched, as the report shows), and so
// within a few instructions wherever the program spends its time: no
// stretch of code without them can run long.
#define POLL()                                                   \
  do {                                                           \
    if (__builtin_expect(InterruptRequested != 0, 0)) {          \
      /* nothing is running: the report shows the instruction at pc */ \
      SYNC();                                                    \
      StoppedBetweenInstructions = true;                         \
      HaikuActOnInterrupt();                                     \
    }                                                            \
  } while (0)
// Fetch and dispatch: the entry at pc (its form is dropped whenever its
// bytes can change; at the end of the instructions, the outside entry).
// Every pc the loop reaches by a step is at most the end; a branch target
// is tested where it is taken (NEXT_AT_TARGET), or when decoding.
#define NEXT()                                                   \
  do {                                                           \
    BUDGET();                                                    \
    CHECK_LOCALS();                                              \
    CHECK_PC();                                                  \
    d = dec + pc;                                                \
    CHECK_DECODED();                                             \
    b = d->b;                                                    \
    goto* d->handler;                                            \
  } while (0)
// The same after a branch to a target not tested yet.
#define NEXT_AT_TARGET()                                         \
  do {                                                           \
    BUDGET();                                                    \
    CHECK_LOCALS();                                              \
    if (__builtin_expect(pc > len, 0)) goto fetch_outside;       \
    d = dec + pc;                                                \
    CHECK_DECODED();                                             \
    b = d->b;                                                    \
    goto* d->handler;                                            \
  } while (0)
#define PUSH(v)                                                  \
  do {                                                           \
    if (__builtin_expect(top >= kRefStackSize - 1, 0)) goto overflow; \
    S[++top] = (v);                                              \
  } while (0)
#define NEED(n)                                                  \
  if (__builtin_expect(top + 1 < (n), 0)) goto underflow

  UpdateGlobalPointers();
  RELOAD();
  POLL();
  NEXT();

fetch_outside:
  if (pc < CodeLength()) {
    // the last byte of a binary longer than the pc can count
    byte = code[pc];
    pc = 0;
    goto* kBytes[byte];
  }
  SYNC();
  FetchOutside();

long_operand:
  if (__builtin_expect(pc + 1 >= len, 0)) {
    // The operand runs past the end or wraps: byte by byte, as the pc
    // advances.
    uint32_t n = CodeLength();
    e->pc = pc;
    if (pc >= n) {
      SYNC();
      FetchOutside();
    }
    b = uint32_t(code[pc]) << 8;
    pc = (pc + 1) & 0xFFFF;
    if (pc >= n) {
      SYNC();
      FetchOutside();
    }
    b |= code[pc];
    pc = (pc + 1) & 0xFFFF;
  } else {
    b = (uint32_t(code[pc]) << 8) | code[pc + 1];
    pc += 2;
  }
  if ((byte >> 3) == 0) {
    if (b < 8) goto* kSimple[b];
    SYNC();
    fprintf(stderr, "InstructionLoop: invalid simple instruction %d", int(b));
    Crash(nullptr);
  }
  goto* kOps[byte >> 3];

// A long operand that lies wholly below len (so the pc cannot wrap); any
// other goes byte by byte.
#define LONG_TO(label)                                              \
  do {                                                              \
    if (__builtin_expect(pc + 1 >= len, 0)) goto long_operand;      \
    b = (uint32_t(code[pc]) << 8) | code[pc + 1];                   \
    pc += 2;                                                        \
    goto label;                                                     \
  } while (0)
long_push_literal:
  LONG_TO(op_push_literal);
long_push_constant:
  LONG_TO(op_push_constant);
long_get_var:
  LONG_TO(op_get_var);
long_set_var:
  LONG_TO(op_set_var);
long_incr_var:
  LONG_TO(op_incr_var);
long_branch:
  LONG_TO(op_branch);
long_branch_if_true:
  LONG_TO(op_branch_if_true);
long_branch_if_false:
  LONG_TO(op_branch_if_false);
long_branch_if_loop_not_done:
  LONG_TO(op_branch_if_loop_not_done);
op_freq_func_long:
  LONG_TO(op_freq_func);
#undef LONG_TO

overflow:
  SYNC();
  Crash("PushRef: Ref stack overflow");
underflow:
  SYNC();
  Crash("PopRef: Ref stack underflow");

short_operand:
  b = byte & 7;
  goto* kOps[byte >> 3];

op_invalid:
  SYNC();
  fprintf(stderr, "InstructionLoop: invalid instruction %d", int(byte >> 3));
  Crash(nullptr);
s_pop:
  NEED(1);
  top--;
  NEXT();
s_dup: {
  NEED(1);
  Ref v = S[top];
  PUSH(v);
  NEXT();
}
s_return:
  // The caller's entry lies below; the stack index stays where it is (and
  // the entry given up is no root: its pc is not written back).
  if (--FuncSP < 0) {
    SYNC();
    return;
  }
  e--;
  {
    const CallerState& c = Callers[FuncSP];
    // (loc and lits are null when the entry's objects are not of the kind
    // the loop runs; such a caller is never taken back)
    if (__builtin_expect(c.stamp == LayoutStamp && c.loc && c.lits, 1)) {
      ObjHeader* l = reinterpret_cast<ObjHeader*>(reinterpret_cast<uint8_t*>(c.loc) - kHeaderSize);
      ObjHeader* ins = reinterpret_cast<ObjHeader*>(const_cast<uint8_t*>(c.code) - kHeaderSize);
      ObjHeader* lt = reinterpret_cast<ObjHeader*>(reinterpret_cast<uint8_t*>(const_cast<Ref*>(c.lits)) - kHeaderSize);
      const Ref* fslots = ObjectSlots(RefToObject(e->function));
      if (__builtin_expect(fslots[kCodeInstructions] == PointerToRef(ins) && fslots[kCodeLiterals] == PointerToRef(lt),
                           1)) {
        code = c.code;
        dec = c.dec;
        lits = c.lits;
        loc = c.loc;
        len = c.len;
        nlits = c.nlits;
        nloc = c.nloc;
        size = c.size;
        CurInstructions = ins;
        CurLiterals = lt;
        CurLocals = l;
#ifdef VEL_LOOP_CHECK
        CheckKeptCaller(code, size, uint32_t(len), lits, uint32_t(nlits), loc, uint32_t(nloc));
#endif
        pc = e->pc;
        POLL();
        NEXT();
      }
    }
  }
  RefreshGlobalPointers();
  pc = e->pc;
  RELOAD_POINTERS();
  PC_BEYOND();
  POLL();
  NEXT();
s_push_self:
  PUSH(e->receiver);
  NEXT();
s_set_lex_scope:
  GENERAL(InsSetLexScope(e));
  NEXT();
s_iter_next:
  // A step of an iterator over an array runs here; any other (a frame's,
  // or one the general step reports on) takes InsIterNext. Neither
  // allocates nor moves anything, so only the stack index is read back.
  NEED(1);
  if (__builtin_expect(ITER_NEXT_ARRAY(S[top]), 1)) {
    top--;
    NEXT();
  }
  SYNC();
  InsIterNext();
  top = RefSP;
  NEXT();
s_iter_done: {
  NEED(1);
  int done = ITER_DONE(S[top]);
  if (__builtin_expect(done < 0, 0)) {
    SYNC();
    InsIterDone();
    top = RefSP;
    NEXT();
  }
  S[top] = BooleanToRef(done != 0);
  NEXT();
}
s_pop_handlers:
  SYNC();
  Crash("InstructionLoop: pop-handlers not implemented");

// Every kind of call: made with everything written back, and the
// interrupt answered after it.
#define CALL(kind)                 \
  do {                             \
    GENERAL(PushFunction(kind, b)); \
    POLL();                        \
    NEXT();                        \
  } while (0)
// A call the fast path entered (interp/call_fast.h): the new entry, just
// above the caller's, is the current one, at pc 0, with RefSP and the
// current-function pointers set.
// The caller's state, kept for its return once a call has entered its
// callee: with the stamp read before the call was made (stamp0), so that a
// call that moved anything on the way (a collection for the clone) leaves
// a record the return does not take.
#define KEEP_CALLER()                     \
  do {                                    \
    CallerState& c_ = Callers[FuncSP - 1]; \
    c_.stamp = stamp0;                    \
    c_.code = code;                       \
    c_.dec = dec;                         \
    c_.lits = lits;                       \
    c_.loc = loc;                         \
    c_.len = len;                         \
    c_.nlits = nlits;                     \
    c_.nloc = nloc;                       \
    c_.size = size;                       \
  } while (0)
#define CALL_ENTERED()             \
  do {                             \
    KEEP_CALLER();                 \
    e++;                           \
    pc = 0;                        \
    top = RefSP;                   \
    RELOAD_POINTERS();             \
    POLL();                        \
    NEXT();                        \
  } while (0)
short_push_literal:
  b = byte & 7;
op_push_literal:
  if (__builtin_expect(b < nlits, 1)) {
    PUSH(lits[b]);
    NEXT();
  }
  GENERAL(PushRef(Literal(b)));
  NEXT();
short_push_constant:
  b = byte & 7;
op_push_constant:
  PUSH(Ref(int32_t(int16_t(uint16_t(b)))));
  NEXT();
// A call or send whose place remembers the function it entered last
// (CallSite, SendSite; interp/call_fast.h) and still answers: the clone
// made in place, the entry pushed, and the callee's code, literals and arg
// frame taken from what the place remembers. Only the caller's pc is
// written back; the stack index stays in its local.
#ifdef VEL_LOOP_CHECK
#define SITE_CHECK(m, name, receiver, holder, count)                                   \
  do {                                                                                 \
    CheckFastCall(name, receiver, (m).fn, holder);                                     \
    CheckFnMemo(m, uint32_t(count));                                                   \
  } while (0)
#define SITE_CHECK_ENTERED(send, receiver, holder, argTop, count)                      \
  do {                                                                                 \
    RefSP = int32_t((argTop) - intptr_t(count));                                       \
    CheckEnteredCall(send, false, receiver, holder, uint32_t(count), int32_t(argTop)); \
  } while (0)
#else
#define SITE_CHECK(m, name, receiver, holder, count)
#define SITE_CHECK_ENTERED(send, receiver, holder, argTop, count)
#endif
// The loop's locals for the callee, once the caller's are kept.
#define SITE_TAKE_CALLEE(m, l, newTop)    \
  do {                                    \
    KEEP_CALLER();                        \
    e++;                                  \
    pc = 0;                               \
    top = (newTop);                       \
    code = (m).code;                      \
    dec = (m).dec;                        \
    size = (m).size;                      \
    len = (m).len;                        \
    lits = (m).litSlots;                  \
    nlits = (m).nlits;                    \
    loc = ObjectSlots(l);                 \
    nloc = (m).nloc;                      \
  } while (0)
#define SITE_ENTERED(m, l, newTop)        \
  do {                                    \
    SITE_TAKE_CALLEE(m, l, newTop);       \
    POLL();                               \
    NEXT();                               \
  } while (0)
short_call:
  b = byte & 7;
op_call: {
  CallSite& site = CallSites[CallSiteIndex(code + pc)];
  if (__builtin_expect(top >= intptr_t(b) && FuncSP + 1 < kFuncStackSize, 1)) {
    if (__builtin_expect(!CallSiteHolds(site, S[top], uint32_t(b)), 0)) {
      if (!BuiltinSiteHolds(site, S[top], uint32_t(b))) goto call_missed;
      // A built-in, as the fast call runs it: given at once, or run by its
      // remembered entry.
      const Ref* args = &S[top - intptr_t(b)];
      Ref atOnce;
#ifdef VEL_LOOP_CHECK
      CheckBuiltinSite(site.name, site.igfn, uint32_t(b));
#endif
      if (IgfnAtOnce(site.igfn, args, &atOnce)) {
#ifdef VEL_LOOP_CHECK
        SYNC();
        CheckIgfnAtOnce(site.name, site.igfn, uint32_t(b), args, atOnce);
#endif
        top -= intptr_t(b);
        S[top] = atOnce;
        POLL();
        NEXT();
      }
      SYNC();
      RefSP = int32_t(top) - 1;
      CallIgfnAt(site.name, site.igfn, uint32_t(b));
      RELOAD();
      POLL();
      NEXT();
    }
    const FnMemo& m = site.m;
    if (ObjHeader* l = AllocateInPlace(m.length)) {
      const uint64_t stamp0 = LayoutStamp;
      e->pc = uint32_t(pc);
      SITE_CHECK(m, site.name, NILREF, NILREF, b);
      SiteEnter(m, l, m.fn, site.name, NILREF, NILREF, &S[top - intptr_t(b)], uint32_t(b), FuncSP + 1);
      SITE_CHECK_ENTERED(false, NILREF, NILREF, top - 1, b);
      SITE_ENTERED(m, l, top - 1 - intptr_t(b));
    }
  }
call_missed:
  SYNC();
  const uint64_t stamp0 = LayoutStamp;
  Ref atOnce;
  FastCallResult called = FastCall(uint32_t(b), &atOnce, &site);
  if (__builtin_expect(called == kCallEntered, 1)) CALL_ENTERED();
  if (called == kCallBuiltinAtOnce) {
    // nothing has changed: the result replaces the arguments and the name
    top -= intptr_t(b);
    S[top] = atOnce;
    POLL();
    NEXT();
  }
  if (called == kCallDeclined) PushFunctionGeneral(kCall, uint32_t(b));
  RELOAD();
  POLL();
  NEXT();
}
op_invoke:
  CALL(kInvoke);
short_send:
  b = byte & 7;
op_send: {
  SendSite& site = SendSites[CallSiteIndex(code + pc)];
  if (__builtin_expect(top >= intptr_t(b) + 1 && top + 2 < kRefStackSize - 1 && FuncSP + 1 < kFuncStackSize &&
                           site.count == b && SendSiteEpochs(site) && IsFrame(S[top - 1]),
                       1)) {
    Ref name = S[top], receiver = S[top - 1], holder = NILREF;
    Ref fn = WalkSendMaps(site.walk, receiver, name, &holder);
    const FnMemo& m = site.m;
    if (__builtin_expect(fn != NILREF && fn == m.fn && FnMemoRest(m), 1)) {
      if (ObjHeader* l = AllocateInPlace(m.length)) {
        const uint64_t stamp0 = LayoutStamp;
        e->pc = uint32_t(pc);
        SITE_CHECK(m, name, receiver, holder, b);
        LookupImplementor = holder;
        SiteEnter(m, l, fn, name, receiver, holder, &S[top - 1 - intptr_t(b)], uint32_t(b), FuncSP + 1);
        SITE_CHECK_ENTERED(true, receiver, holder, top - 2, b);
        SITE_ENTERED(m, l, top - 2 - intptr_t(b));
      }
    }
  }
  SYNC();
  const uint64_t stamp0 = LayoutStamp;
  if (__builtin_expect(FastSend(uint32_t(b), &site), 1)) CALL_ENTERED();
  PushFunctionGeneral(kSend, uint32_t(b));
  RELOAD();
  POLL();
  NEXT();
}
op_send_if_defined:
  CALL(kSendIfDefined);
op_resend:
  CALL(kResend);
op_resend_if_defined:
  CALL(kResendIfDefined);
short_branch:
  b = byte & 7;
op_branch:
  pc = b;
  POLL();
  NEXT_AT_TARGET();
short_branch_if_true:
  b = byte & 7;
op_branch_if_true:
  NEED(1);
  if (S[top--] != NILREF) pc = b;
  POLL();
  NEXT_AT_TARGET();
short_branch_if_false:
  b = byte & 7;
op_branch_if_false:
  NEED(1);
  if (S[top--] == NILREF) pc = b;
  POLL();
  NEXT_AT_TARGET();
op_find_var:
  // A name the lookup cache finds at every step, with room on the stack
  // for what the general steps push on the way (three entries above the
  // top, then the value); anything else takes InsFindVar.
  if (__builtin_expect(b < nlits && top < kRefStackSize - 3, 1)) {
    Ref v;
    if (__builtin_expect(CachedVariableLookup(e->locals, e->receiver, lits[b], &v, SiteCacheEntry(code + pc)), 1)) {
      CHECK_FIND_VAR(b, v);
      S[++top] = v;
      NEXT();
    }
  }
  GENERAL(InsFindVar(e, b));
  NEXT();
short_get_var:
  b = byte & 7;
op_get_var:
  if (__builtin_expect(b < nloc, 1)) {
    PUSH(loc[b]);
    NEXT();
  }
  GENERAL(PushRef(Local(b)));
  NEXT();
op_make_frame:
  GENERAL(InsMakeFrame(b));
  NEXT();
op_make_array:
  // Elements and a class on the stack, the class not the symbol marker: the
  // array is made at once when it fits the heap without a collection (the
  // test AllocateInPlace makes for the length AllocateObject would take).
  // A size taken from the stack, and anything else, take InsMakeArray.
  // (Check builds foresee where the array goes and what it holds, and
  // compare with what InsMakeArray made.)
  if (__builtin_expect(b != 0xFFFF && top >= intptr_t(b) && S[top] != kSymbolClassMarker, 1)) {
    uint64_t length = ObjectLength(uint64_t(b) * 4);
#ifdef VEL_LOOP_CHECK
    if (AllocateInPlaceFits(length)) {
      MadeArray expect{NextFree, S[top], uint32_t(b), {}};
      for (uint32_t i = 0; i < b && i < 32; i++) expect.elements[i] = S[top - intptr_t(b) + i];
      GENERAL(InsMakeArray(b));
      CheckMadeArray(expect, S[top]);
      NEXT();
    }
#else
    if (ObjHeader* a = AllocateInPlace(length)) {
      SetNewObjectHeader(a, int32_t(b * 4), kArrayFlags);
      a->classWord = S[top];
      Ref* s = ObjectSlots(a);
      const Ref* from = &S[top - intptr_t(b)];
      for (uintptr_t i = 0; i < b; i++) s[i] = from[i];
      top -= intptr_t(b);
      S[top] = PointerToRef(a);
      NEXT();
    }
#endif
  }
  GENERAL(InsMakeArray(b));
  NEXT();
op_get_path:
  // A frame and a slot name, or an array of slot names, whose walks along
  // _proto the lookup cache answers; anything else takes InsGetPath.
  if (__builtin_expect(top >= 1, 1)) {
    Ref v;
    if (__builtin_expect(CachedGetPath(S[top - 1], S[top], b != 0, top, &v, SiteCacheEntry(code + pc)), 1)) {
      CHECK_GET_PATH(b != 0, v);
      S[--top] = v;
      NEXT();
    }
  }
  GENERAL(InsGetPath(b != 0));
  NEXT();
op_set_path:
  // A slot the frame of the heap has, by the walk remembered at this place
  // or the lookup cache: stored in place. A missing slot, a read-only
  // object, an array, a path array and a cache miss take InsSetPath.
  if (__builtin_expect(top >= 2, 1)) {
    Ref* slot = SetPathSlot(S[top - 2], S[top - 1], SiteCacheEntry(code + pc));
    if (__builtin_expect(slot != nullptr, 1)) {
      CHECK_SET_PATH(b != 0);
      Ref value = S[top];
      *slot = value;
      top -= 3;
      if (b != 0) S[++top] = value;
      NEXT();
    }
  }
  GENERAL(InsSetPath(b != 0));
  NEXT();
short_set_var:
  b = byte & 7;
op_set_var:
  NEED(1);
  if (__builtin_expect(b < nloc, 1)) {
    loc[b] = S[top--];
    NEXT();
  }
  GENERAL(Local(b) = PopRef());
  NEXT();
op_find_and_set_var:
  GENERAL(InsFindAndSetVar(e, b));
  NEXT();
short_incr_var:
  b = byte & 7;
op_incr_var: {
  NEED(1);
  Ref inc = S[top];
  if (__builtin_expect(IsInteger(inc) && b < nloc && IsInteger(loc[b]), 1)) {
    Ref v = loc[b] + inc;
    loc[b] = v;
#ifndef VEL_FUZZ
    // The end of a for loop: incr-var, the limit (push-literal, get-var or
    // push-constant), branch-if-loop-not-done. The three run at once when
    // every byte is there and the operands are integers; the stack and the
    // pc end as the three would leave them. (Fuzz builds count every
    // instruction, so they run them one by one; check builds run them one
    // by one too and compare where they end with where the fused step
    // would have.)
    uintptr_t q = pc;
    if (q + 5 < len && top <= kRefStackSize - 3) {
      uintptr_t n = code[q];
      Ref limit = 1;  // not an integer: no limit found
      uintptr_t k = n & 7;
      q += 1;
      if (k == 7) {
        k = (uintptr_t(code[q]) << 8) | code[q + 1];
        q += 2;
      }
      if ((n >> 3) == kOpPushLiteral) {
        if (k < nlits) limit = lits[k];
      } else if ((n >> 3) == kOpGetVar) {
        if (k < nloc) limit = loc[k];
      } else if ((n >> 3) == kOpPushConstant) {
        limit = Ref(int32_t(int16_t(uint16_t(k))));
      }
      uintptr_t m = code[q];
      if (IsInteger(limit) && (m >> 3) == kOpBranchIfLoopNotDone && inc != 0) {
        uintptr_t target = m & 7;
        q += 1;
        if (target == 7) {
          target = (uintptr_t(code[q]) << 8) | code[q + 1];
          q += 2;
        }
        uintptr_t next = (int32_t(inc) > 0 ? int32_t(v) <= int32_t(limit) : int32_t(v) >= int32_t(limit)) ? target : q;
#ifdef VEL_LOOP_CHECK
        fusedSteps = 3;
        fusedPc = next;
        fusedTop = top - 1;
        fusedEntry = e;
#else
        top -= 1;
        pc = next;
        POLL();
        NEXT_AT_TARGET();
#endif
      }
    }
#endif
    PUSH(v);
    NEXT();
  }
  GENERAL(InsIncrVar(b));
  NEXT();
}
short_branch_if_loop_not_done:
  b = byte & 7;
op_branch_if_loop_not_done: {
  NEED(3);
  Ref limit = S[top], index = S[top - 1], incr = S[top - 2];
  if (__builtin_expect(IsInteger(limit | index | incr) && incr != 0, 1)) {
    top -= 3;
    if (int32_t(incr) > 0 ? int32_t(index) <= int32_t(limit) : int32_t(index) >= int32_t(limit)) pc = b;
    POLL();
    NEXT_AT_TARGET();
  }
  GENERAL(InsBranchIfLoopNotDone(e, b));
  POLL();
  NEXT();
}
op_new_handlers:
  SYNC();
  Crash("InstructionLoop: new-handlers not implemented");

op_freq_func:
  // Each primitive has its own label: integer operands (and a few other
  // common cases) are handled there; any other operand, and every other
  // primitive, takes CallFqfn.
  if (b < uint32_t(kNumFqfn)) goto* kFq[b];
  goto freq_general;

// Two integer operands: result from l and r.
#define INT_BINARY(index, expr)             \
  do {                                      \
    if (__builtin_expect(top >= 1, 1)) {    \
      Ref r = S[top], l = S[top - 1];       \
      if (__builtin_expect(IsInteger(l | r), 1)) { \
        Ref v = (expr);                     \
        CHECK_FAST(index, v);               \
        S[--top] = v;                       \
        NEXT();                             \
      }                                     \
    }                                       \
    b = index;                              \
    goto freq_general;                      \
  } while (0)

fq_add:
  INT_BINARY(0, l + r);
fq_subtract:
  INT_BINARY(1, l - r);
fq_multiply:
  INT_BINARY(7, l * uint32_t(RefToInteger(r)));
// A Ref equals itself; two symbols are equal when their names match.
#define SAME_OR_SYMBOLS(index, equal, different)                                   \
  if (__builtin_expect(top >= 1, 1)) {                                             \
    Ref r_ = S[top], l_ = S[top - 1];                                              \
    if (l_ == r_ || (IsSymbol(l_) && IsSymbol(r_))) {                              \
      Ref v_ = l_ == r_ || SymbolsMatch(l_, r_) ? (equal) : (different);           \
      CHECK_FAST(index, v_);                                                       \
      S[--top] = v_;                                                               \
      NEXT();                                                                      \
    }                                                                              \
  }
fq_equals:
  SAME_OR_SYMBOLS(4, TRUEREF, NILREF);
  INT_BINARY(4, BooleanToRef(l == r));
fq_not_equals:
  SAME_OR_SYMBOLS(6, NILREF, TRUEREF);
  INT_BINARY(6, BooleanToRef(l != r));
#undef SAME_OR_SYMBOLS
fq_less_than:
  INT_BINARY(10, BooleanToRef(int32_t(l) < int32_t(r)));
fq_greater_than:
  INT_BINARY(11, BooleanToRef(int32_t(l) > int32_t(r)));
fq_bit_and:
  INT_BINARY(14, l & r);
fq_bit_or:
  INT_BINARY(15, l | r);
fq_greater_or_equal:
  // the general path pushes both operands again on the way
  if (top >= kRefStackSize - 2) goto freq_general;
  INT_BINARY(12, BooleanToRef(int32_t(l) >= int32_t(r)));
fq_less_or_equal:
  if (top >= kRefStackSize - 2) goto freq_general;
  INT_BINARY(13, BooleanToRef(int32_t(l) <= int32_t(r)));
fq_divide:
  if (top >= 1 && IsInteger(S[top] | S[top - 1]) && S[top] != 0 &&
      RefToInteger(S[top - 1]) % RefToInteger(S[top]) == 0)
    INT_BINARY(8, IntegerToRef(RefToInteger(l) / RefToInteger(r)));
  goto freq_general;
fq_div:
  if (top >= 1 && S[top] != 0) INT_BINARY(9, IntegerToRef(RefToInteger(l) / RefToInteger(r)));
  goto freq_general;
#undef INT_BINARY

fq_not: {
  b = 5;
  if (__builtin_expect(top < 0, 0)) goto freq_general;
  Ref v = BooleanToRef(S[top] == NILREF);
  CHECK_FAST(5, v);
  S[top] = v;
  NEXT();
}

fq_aref: {
  // element of an array or character of a String
  b = 2;
  if (__builtin_expect(top < 1, 0)) goto freq_general;
  Ref v;
  if (!ElementFast(S[top - 1], S[top], &v)) goto freq_general;
  CHECK_FAST(2, v);
  S[--top] = v;
  NEXT();
}

fq_set_aref: {
  // into an array or a String of the heap
  b = 3;
  if (__builtin_expect(top < 2, 0)) goto freq_general;
  Ref value = S[top], index = S[top - 1], obj = S[top - 2];
  if (!IsInteger(index) || !IsHeapPtr(obj)) goto freq_general;
  ObjHeader* o = RefToObject(obj);
  uint32_t i = uint32_t(RefToInteger(index));
  if (GetObjPrimClass(o) == kArrayFlags && i < GetNumSlots(o)) {
    CHECK_FAST(3, value);
    NoteArrayWrite(o);  // the array may be a map a slot search remembers
    ObjectSlots(o)[i] = value;
  } else if (GetObjPrimClass(o) == kBinaryFlags && i < GetObjectSize(o) / 2 &&
             IsStringClass(o->classWord) && !(o->reserved & kDecodedFormBit)) {
    // (a String that has decoded forms takes the general store, which
    // drops them)
    CHECK_FAST(3, value);
    uint8_t* unit = ObjectPayload(o) + 2 * i;
    uint32_t c = (value >> 4) & 0xFFFF;
    unit[0] = uint8_t(c >> 8);
    unit[1] = uint8_t(c);
    top -= 2;
    S[top] = value;
#ifndef VEL_FUZZ
    // The store of a character copy loop: the rest of the turn (pop, the
    // loop end) and the turns after it run here while each one's operands
    // allow and no interrupt waits; the rest is left to the instructions.
    // (Fuzz builds count every instruction; check builds plan the next
    // turn and compare once the instructions have run it.)
#ifdef VEL_LOOP_CHECK
    CopyLoop copy;
    CopyRun run;
    CopyTurn turn;
    Ref j;
    if (top + 6 < kRefStackSize && MatchCopyLoopRemembered(code, len, pc, nloc, &copy) &&
        PlanCopyRun(copy, loc, lits, nlits, &run) && IsInteger(j = loc[copy.index])) {
      Ref next = j + copy.increment;
      // (a turn under check plans no other: every second turn is checked)
      if (copySteps == 0 && PlanCopyTurn(copy, run, next, &turn) && CopyLoopGoesOn(copy, run, next)) {
        copySteps = 6 + copy.instructions;
        copyTurn = turn;
        copyIndex = copy.index;
        copyPc = uint32_t(turn.again ? copy.start : copy.exit);
        copyTop = int32_t(top - 1);
        copyEntry = e;
      }
    }
#else
    // Out of line, so that the loop's other paths keep their registers.
    uintptr_t resume;
    if (top + 6 < kRefStackSize && MayBeCopyStore(code, len, pc) &&
        RunCopyLoop(code, len, pc, loc, nloc, lits, nlits, &resume)) {
      top -= 1;
      pc = resume;
      POLL();
    }
#endif
#endif
    NEXT();
  } else {
    goto freq_general;
  }
  top -= 2;
  S[top] = value;
  NEXT();
}

fq_length: {
  b = 18;
  if (__builtin_expect(top < 0 || !IsPointer(S[top]), 0)) goto freq_general;
  ObjHeader* o = RefToObject(S[top]);
  uint32_t c = GetObjPrimClass(o);
  Ref v = IntegerToRef(c == kBinaryFlags                        ? int32_t(GetObjectSize(o))
                       : c == kArrayFlags || c == kFrameFlags ? int32_t(GetNumSlots(o))
                                                              : 0);
  CHECK_FAST(18, v);
  S[top] = v;
  NEXT();
}

fq_class_of: {
  b = 24;
  Ref cls;
  if (__builtin_expect(top < 0, 0) || !KnownClassOf(S[top], &cls)) goto freq_general;
  CHECK_FAST(24, cls);
  S[top] = cls;
  NEXT();
}

fq_add_array_slot: {
  // A heap array that grows without a collection or a move of anything
  // else (memory/heap.h); the array of the current literals and any other
  // case take the general path.
  b = 21;
  if (__builtin_expect(top < 1 || !IsHeapPtr(S[top - 1]), 0)) goto freq_general;
  ObjHeader* o = RefToObject(S[top - 1]);
  uint32_t n = GetNumSlots(o);
  if (GetObjPrimClass(o) != kArrayFlags || o == CurLiterals || n >= uint32_t(kMaxPayload / 4)) goto freq_general;
  SYNC();
  GrowResult g = GrowInPlace(o, int32_t((n + 1) * 4));
  if (__builtin_expect(g == kNotInPlace, 0)) goto freq_general;
  // The growth read the current-function pointers again, as the general
  // resize does.
  if (g == kGrewAndPointersRead) RELOAD();
  Ref value = S[top];
  ObjectSlots(o)[n] = value;
  S[--top] = value;
  NEXT();
}

fq_clone: {
  // A value that is not an object is its own clone; an object is copied at
  // once when Clone would need no collection (prims/fqfn.h).
  b = 19;
  if (__builtin_expect(top < 0, 0)) goto freq_general;
  Ref v = S[top];
  if (!IsPointer(v)) {
    CHECK_FAST(19, v);
    NEXT();
  }
  ObjHeader* copy = CloneInPlace(RefToObject(v));
  if (__builtin_expect(!copy, 0)) goto freq_general;
  S[top] = PointerToRef(copy);
#ifdef VEL_LOOP_CHECK
  CheckCloneInPlace(v, S[top]);
#endif
  NEXT();
}

fq_set_class: {
  // The class word of a binary or an array of the heap; a frame (whose
  // class is a slot), a symbol, an object made into one, and anything the
  // general path refuses, take it.
  b = 20;
  if (__builtin_expect(top < 1, 0)) goto freq_general;
  Ref cls = S[top], obj = S[top - 1];
  if (!IsHeapPtr(obj) || cls == kSymbolClassMarker) goto freq_general;
  ObjHeader* o = RefToObject(obj);
  uint32_t c = GetObjPrimClass(o);
  if ((c != kBinaryFlags && c != kArrayFlags) || o->classWord == kSymbolClassMarker) goto freq_general;
  // (the general primitive sets the same class word first)
  CHECK_FAST(20, obj);
  NoteArrayWrite(o);  // the array may be a map a slot search remembers
  o->classWord = cls;
  S[--top] = obj;
  NEXT();
}

fq_stringer: {
  // The operand becomes the one argument of the global function Stringer,
  // called through the call instruction's fast entry, once the name is
  // interned; the primitive pushes nothing of its own and, like every
  // primitive, does not poll.
  b = 22;
  if (__builtin_expect(top < 0 || top >= kRefStackSize - 1 || !StringerName.sym || StringerName.epoch != SymbolEpoch, 0))
    goto freq_general;
#ifdef VEL_FAST_CHECK
  CheckKnownSymbol(StringerName);
#endif
  S[++top] = StringerName.sym;
  // (as a call's place, a primitive's remembers the function it entered)
  CallSite& site = CallSites[CallSiteIndex(code + pc)];
  if (__builtin_expect(FuncSP + 1 < kFuncStackSize && CallSiteHolds(site, S[top], 1), 1)) {
    const FnMemo& m = site.m;
    if (ObjHeader* l = AllocateInPlace(m.length)) {
      const uint64_t stamp0 = LayoutStamp;
      e->pc = uint32_t(pc);
      SITE_CHECK(m, site.name, NILREF, NILREF, 1);
      SiteEnter(m, l, m.fn, site.name, NILREF, NILREF, &S[top - 1], 1, FuncSP + 1);
      SITE_CHECK_ENTERED(false, NILREF, NILREF, top - 1, 1);
      SITE_TAKE_CALLEE(m, l, top - 2);
      NEXT();
    }
  }
  SYNC();
  const uint64_t stamp0 = LayoutStamp;
  FastCallResult called = FastCall(1, nullptr, &site);
  if (__builtin_expect(called == kCallEntered, 1)) {
    KEEP_CALLER();
    e++;
    pc = 0;
    top = RefSP;
    RELOAD_POINTERS();
    NEXT();
  }
  if (called == kCallDeclined) PushFunctionGeneral(kCall, 1);
  RELOAD();
  NEXT();
}

freq_general:
  GENERAL(CallFqfn(b));
  NEXT();

// Single instructions from their entries: the pc steps over the
// instruction, the operand is in b.
#define DEC_STEP(name) \
  d1_##name:           \
  pc += 1;             \
  goto name;           \
  d3_##name:           \
  pc += 3;             \
  goto name;
#define DEC_STEP1(name) \
  d1_##name:            \
  pc += 1;              \
  goto name;
  DEC_OPS(DEC_STEP, )
  DEC_SIMPLE(DEC_STEP1)
  DEC_FQ_ONCE(DEC_STEP)
#undef DEC_STEP
#undef DEC_STEP1
#undef DEC_OPS
#undef DEC_SIMPLE
#undef DEC_FQ
#undef DEC_FQ_ONCE
#undef DEC_LABEL1
#undef DEC_LABEL3
#undef DEC_PLAIN

// Decoded entries. plain_one decodes the byte at pc as it is; redecode
// makes the entry at pc again from the bytes there and runs it.
plain_one:
  byte = code[pc];
  pc += 1;
  goto* kBytes[byte];
redecode:
  DecodeEntry(code, size, uint32_t(pc), kFuse, kLabels, dec + pc);
  d = dec + pc;
  b = d->b;
  goto* d->handler;

// The sequences. Each runs when every operand is of the kind it takes and
// the stack has the room its instructions would want (and a margin); on
// anything else its first instruction runs on its own, from the sequence's
// start, and the entries after it decide what follows. None of them calls,
// allocates or reports, so nothing needs to be written back.
#define SUPER_FALLBACK() \
  do {                   \
    pc -= d->k;          \
    goto plain_one;      \
  } while (0)
// The end of a sequence that ends in a branch: the stack cut to newTop, the
// local (-1: none) set to value, the pc at the target when taken, then the
// interrupt answered and the next entry fetched.
#define BRANCH_STEP(taken, newTop, local, value)                                                     \
  do {                                                                                                \
    bool taken_ = (taken);                                                                            \
    intptr_t newTop_ = (newTop), local_ = (local);                                                    \
    SUPER_EXPECT(taken_ ? d->t : pc, newTop_, newTop_ >= 0, newTop_ >= 0 ? S[newTop_] : 0, local_, (value)); \
    if (local_ >= 0) loc[local_] = (value);                                                           \
    top = newTop_;                                                                                    \
    if (taken_) pc = d->t;                                                                            \
    POLL();                                                                                           \
    NEXT();                                                                                           \
  } while (0)
// Room for what the instructions push, with a margin (>= and <= push
// their operands again on the general path).
#define SUPER_ROOM(n) (top < kRefStackSize - (n))
// Whether branch-if-false branches after equals (op kDopEquals) or
// not-equals of two values that are the same or not: when the compare
// gives nil.
#define EQ_TAKEN(same) ((same) != (d->op == kDopEquals))

// Two pushes (operands x = d->b, y = d->c inside their tables when fits
// holds) of vx and vy.
#define TWO_PUSHES(fits, vx, vy)                         \
  do {                                                   \
    uintptr_t x = d->b, y = d->c;                        \
    if (__builtin_expect((fits) && SUPER_ROOM(2), 1)) {  \
      Ref vx_ = (vx), vy_ = (vy);                        \
      SUPER_EXPECT(pc, top + 2, true, vy_, -1, 0);       \
      S[top + 1] = vx_;                                  \
      S[top + 2] = vy_;                                  \
      top += 2;                                          \
      NEXT();                                            \
    }                                                    \
    SUPER_FALLBACK();                                    \
  } while (0)
// Two pushes and the instruction that takes them, leaving one value: read
// sets v and holds when the fast case of that instruction does.
#define TWO_PUSHES_READ(fits, read)                       \
  do {                                                    \
    uintptr_t x = d->b, y = d->c;                         \
    (void)x;                                              \
    if (__builtin_expect((fits) && SUPER_ROOM(2), 1)) {   \
      Ref v;                                              \
      if (__builtin_expect((read), 1)) {                  \
        SUPER_EXPECT(pc, top + 1, true, v, -1, 0);        \
        S[++top] = v;                                     \
        NEXT();                                           \
      }                                                   \
    }                                                     \
    SUPER_FALLBACK();                                     \
  } while (0)
dx_get_var_get_var:
  TWO_PUSHES(x < nloc && y < nloc, loc[x], loc[y]);
dx_get_var_literal:
  TWO_PUSHES(x < nloc && y < nlits, loc[x], lits[y]);
// A path read of the frame (or the receiver) and the name as the two
// pushes would leave them, the path's top at top + 2.
dx_get_var_path:
  TWO_PUSHES_READ(x < nloc && y < nlits,
                  CachedGetPath(loc[x], lits[y], d->t != 0, top + 2, &v, SiteCacheEntry(code + pc)));
dx_self_path:
  TWO_PUSHES_READ(y < nlits, CachedGetPath(e->receiver, lits[y], d->t != 0, top + 2, &v, SiteCacheEntry(code + pc)));
// An element of an array or a character of a String, from the object and
// the index as the two pushes would leave them; aref would take them.
dx_get_var_get_var_aref:
  TWO_PUSHES_READ(x < nloc && y < nloc, ElementFast(loc[x], loc[y], &v));
dx_literal_get_var_aref:
  TWO_PUSHES_READ(x < nlits && y < nloc, ElementFast(lits[x], loc[y], &v));
// get-var x; get-var y; aref; dup; set-var z: the element kept on the
// stack and stored.
dx_element_read_set: {
  uintptr_t x = d->b, y = d->c, z = d->t;
  Ref v;
  if (__builtin_expect(x < nloc && y < nloc && z < nloc && SUPER_ROOM(4) && ElementFast(loc[x], loc[y], &v), 1)) {
    SUPER_EXPECT(pc, top + 1, true, v, intptr_t(z), v);
    S[++top] = v;
    loc[z] = v;
    NEXT();
  }
  SUPER_FALLBACK();
}
// get-var x; push-constant K; aref; set-var y: aref's fast case on the
// local and the constant (an integer).
dx_var_const_aref_set: {
  uintptr_t x = d->b, y = d->c;
  Ref v;
  if (__builtin_expect(x < nloc && y < nloc && SUPER_ROOM(3) && ElementFast(loc[x], Ref(d->v), &v), 1)) {
    SUPER_EXPECT(pc, top, top >= 0, top >= 0 ? S[top] : 0, intptr_t(y), v);
    loc[y] = v;
    NEXT();
  }
  SUPER_FALLBACK();
}
// get-var x; iter-next; get-var x; iter-done; branch-if-false t: iter-next's
// fast step on an iterator over an array, then iter-done on it (which the
// step leaves well formed: done when the key reached the count), each
// noting its write of the iterator; the pc at t while the walk goes on.
dx_iter_step: {
  uintptr_t x = d->b;
  ObjHeader* h;
  Ref* s;
  Ref key;
  const Ref* element;
  if (__builtin_expect(x < nloc && SUPER_ROOM(3) && IterNextArrayPlan(loc[x], &h, &s, &key, &element), 1)) {
    bool again = element != nullptr;
    SUPER_EXPECT_STORE(again ? d->t : pc, top, top >= 0, top >= 0 ? S[top] : 0, &s[kIterKey], key);
    IterNextArrayTake(h, s, key, element);
    NoteArrayWrite(h);
    if (again) pc = d->t;
    POLL();
    NEXT();
  }
  SUPER_FALLBACK();
}
// class-of; dup; set-var z: the class class-of's fast case gives, kept on
// the stack and stored.
dx_class_dup_set: {
  uintptr_t z = d->c;
  Ref cls;
  if (__builtin_expect(top >= 0 && z < nloc && SUPER_ROOM(4) && KnownClassOf(S[top], &cls), 1)) {
    SUPER_EXPECT(pc, top, true, cls, intptr_t(z), cls);
    S[top] = cls;
    loc[z] = cls;
    NEXT();
  }
  SUPER_FALLBACK();
}
// get-var x; set-var y  /  push-constant K; set-var y.
dx_get_var_set: {
  uintptr_t x = d->b, y = d->c;
  if (__builtin_expect(x < nloc && y < nloc && SUPER_ROOM(2), 1)) {
    Ref v = loc[x];
    SUPER_EXPECT(pc, top, top >= 0, top >= 0 ? S[top] : 0, intptr_t(y), v);
    loc[y] = v;
    NEXT();
  }
  SUPER_FALLBACK();
}
dx_const_set: {
  uintptr_t y = d->c;
  if (__builtin_expect(y < nloc && SUPER_ROOM(2), 1)) {
    SUPER_EXPECT(pc, top, top >= 0, top >= 0 ? S[top] : 0, intptr_t(y), Ref(d->v));
    loc[y] = Ref(d->v);
    NEXT();
  }
  SUPER_FALLBACK();
}
// push-constant K; get-var x; branch t: both pushed, the pc at t.
dx_const_var_branch: {
  uintptr_t x = d->b;
  if (__builtin_expect(x < nloc && SUPER_ROOM(2), 1)) {
    Ref v = loc[x];
    SUPER_EXPECT(d->t, top + 2, true, v, -1, 0);
    S[top + 1] = Ref(d->v);
    S[top + 2] = v;
    top += 2;
    pc = d->t;
    POLL();
    NEXT();
  }
  SUPER_FALLBACK();
}
// push-constant K; branch-if-loop-not-done t  /  get-var x;
// branch-if-loop-not-done t: the limit pushed and the test run on the
// increment and the index on the stack, all integers (the increment not 0).
#define LOOP_TEST(label, fits, limitExpr)                                                              \
  label : {                                                                                            \
    if (__builtin_expect(top >= 1 && (fits) && SUPER_ROOM(2), 1)) {                                    \
      Ref limit = (limitExpr), index = S[top], inc = S[top - 1];                                       \
      if (__builtin_expect(IsInteger(limit | index | inc) && inc != 0, 1)) {                           \
        bool again = int32_t(inc) > 0 ? int32_t(index) <= int32_t(limit) : int32_t(index) >= int32_t(limit); \
        BRANCH_STEP(again, top - 2, -1, 0); \
      }                                                                                                \
    }                                                                                                  \
    SUPER_FALLBACK();                                                                                  \
  }
  LOOP_TEST(dx_const_loop_test, true, Ref(d->v))
  LOOP_TEST(dx_var_loop_test, d->b < nloc, loc[d->b])
#undef LOOP_TEST
// class-of; dup; set-var z; push-literal y; eq; branch-if-false t: the
// class stored, then tested (y in b).
dx_class_set_equals_branch: {
  uintptr_t y = d->b, z = d->c;
  Ref cls;
  bool same;
  if (__builtin_expect(top >= 0 && y < nlits && z < nloc && SUPER_ROOM(4) && KnownClassOf(S[top], &cls) &&
                           EqualsFast(cls, lits[y], &same),
                       1)) {
    bool taken = EQ_TAKEN(same);
    BRANCH_STEP(taken, top - 1, intptr_t(z), cls);
  }
  SUPER_FALLBACK();
}
// push-literal y; call n  /  push-literal y; send n: the name pushed, then
// the call or send instruction itself, with the pc past it, without a fetch
// between. (Check builds fetch the call, so that every instruction they
// count is one fetch.)
#ifndef VEL_LOOP_CHECK
#define LITERAL_THEN(label, instruction)                                \
  label:                                                                \
  if (__builtin_expect(d->c < nlits && top < kRefStackSize - 1, 1)) {   \
    S[++top] = lits[d->c];                                              \
    b = d->b;                                                           \
    goto instruction;                                                   \
  }                                                                     \
  SUPER_FALLBACK();
#else
#define LITERAL_THEN(label, instruction) \
  label:                                 \
  SUPER_FALLBACK();
#endif
  LITERAL_THEN(dx_literal_call, op_call)
  LITERAL_THEN(dx_literal_send, op_send)
#undef LITERAL_THEN
// get-var x; branch-if-false t  /  get-var x; branch-if-true t (op 1).
dx_var_branch: {
  uintptr_t x = d->b;
  if (__builtin_expect(x < nloc && SUPER_ROOM(2), 1)) {
    bool taken = (loc[x] != NILREF) == (d->op != 0);
    BRANCH_STEP(taken, top, -1, 0);
  }
  SUPER_FALLBACK();
}
// dup; set-var x: the top entry stored, and kept.
dx_dup_set: {
  uintptr_t x = d->c;
  if (__builtin_expect(top >= 0 && SUPER_ROOM(2) && x < nloc, 1)) {
    Ref v = S[top];
    SUPER_EXPECT(pc, top, true, v, intptr_t(x), v);
    loc[x] = v;
    NEXT();
  }
  SUPER_FALLBACK();
}
// The store of set-aref's fast case (an integer index inside an array, or
// inside a String of the heap) of value into obj at index, and the pop
// after it: the stack ends at top - drop. After a store into a String the
// character copy loop may take over, as after set-aref alone.
#if !defined(VEL_FUZZ) && !defined(VEL_LOOP_CHECK)
#define STORE_COPY_LOOP()                                                     \
  do {                                                                        \
    /* the pop is the copy loop's; its pc is the store's end */               \
    uintptr_t resume;                                                         \
    if (top + 6 < kRefStackSize && MayBeCopyStore(code, len, pc - 1) &&       \
        RunCopyLoop(code, len, pc - 1, loc, nloc, lits, nlits, &resume)) {    \
      top -= 1;                                                               \
      pc = resume;                                                            \
      POLL();                                                                 \
      NEXT();                                                                 \
    }                                                                         \
  } while (0)
#else
#define STORE_COPY_LOOP()
#endif
#define STORE_POP(obj, index, value, drop)                                                        \
  do {                                                                                            \
    Ref sObj = (obj), sIndex = (index), sValue = (value);                                         \
    if (__builtin_expect(IsInteger(sIndex) && IsHeapPtr(sObj), 1)) {                              \
      ObjHeader* so = RefToObject(sObj);                                                          \
      uint32_t si = uint32_t(RefToInteger(sIndex));                                               \
      if (GetObjPrimClass(so) == kArrayFlags && si < GetNumSlots(so)) {                           \
        SUPER_EXPECT(pc, top - (drop), top >= (drop), top >= (drop) ? S[top - (drop)] : 0, -1, 0); \
        NoteArrayWrite(so); /* the array may be a map a slot search remembers */                  \
        ObjectSlots(so)[si] = sValue;                                                             \
        top -= (drop);                                                                            \
        NEXT();                                                                                   \
      }                                                                                           \
      if (GetObjPrimClass(so) == kBinaryFlags && si < GetObjectSize(so) / 2 && IsStringClass(so->classWord) && \
          !(so->reserved & kDecodedFormBit)) {                                                    \
        SUPER_EXPECT(pc, top - (drop), top >= (drop), top >= (drop) ? S[top - (drop)] : 0, -1, 0); \
        uint8_t* unit = ObjectPayload(so) + 2 * si;                                               \
        uint32_t c = (sValue >> 4) & 0xFFFF;                                                      \
        unit[0] = uint8_t(c >> 8);                                                                \
        unit[1] = uint8_t(c);                                                                     \
        top -= (drop) - 1;                                                                        \
        STORE_COPY_LOOP();                                                                        \
        top -= 1;                                                                                 \
        NEXT();                                                                                   \
      }                                                                                           \
    }                                                                                             \
  } while (0)
// set-aref; pop.
dx_set_aref_pop:
  if (__builtin_expect(top >= 2, 1)) STORE_POP(S[top - 2], S[top - 1], S[top], 3);
  SUPER_FALLBACK();
// push-literal x; get-var y; aref; set-aref; pop: an element of a literal
// (aref's fast case) stored into the object and index on the stack.
dx_literal_element_store: {
  uintptr_t x = d->b, y = d->c;
  Ref v;
  if (__builtin_expect(top >= 1 && x < nlits && y < nloc && SUPER_ROOM(4) && ElementFast(lits[x], loc[y], &v), 1))
    STORE_POP(S[top - 1], S[top], v, 2);
  SUPER_FALLBACK();
}
// get-var o; get-var i; push-literal x; get-var y; aref; set-aref; pop: the
// same, the object and the index read from locals (x in v).
dx_vars_element_store: {
  uintptr_t to = d->b, ti = d->c, x = uint32_t(d->v), y = d->t;
  Ref v;
  if (__builtin_expect(to < nloc && ti < nloc && x < nlits && y < nloc && SUPER_ROOM(4) &&
                           ElementFast(lits[x], loc[y], &v),
                       1)) {
    STORE_POP(loc[to], loc[ti], v, 0);
  }
  SUPER_FALLBACK();
}
// get-var o; get-var i; push-constant K; add; push-literal x; get-var y;
// aref; set-aref; pop: the same at the index i + K, an integer sum (add's
// fast case).
dx_vars_offset_element_store: {
  uintptr_t to = d->b, ti = d->c, x = uint32_t(d->v) & 0xFFFF, y = uint32_t(d->v) >> 16;
  Ref v, k = Ref(int32_t(int16_t(d->t)));
  if (__builtin_expect(to < nloc && ti < nloc && x < nlits && y < nloc && SUPER_ROOM(5) && IsInteger(loc[ti]) &&
                           ElementFast(lits[x], loc[y], &v),
                       1)) {
    STORE_POP(loc[to], loc[ti] + k, v, 0);
  }
  SUPER_FALLBACK();
}
// push-literal y; eq; branch-if-false t (eq: equals or not-equals, in op)
// on the top entry and the literal, as equals' fast case takes them.
dx_literal_equals_branch: {
  uintptr_t y = d->c;
  bool same;
  if (__builtin_expect(top >= 0 && y < nlits && SUPER_ROOM(4) && EqualsFast(S[top], lits[y], &same), 1)) {
    bool taken = EQ_TAKEN(same);
    BRANCH_STEP(taken, top - 1, -1, 0);
  }
  SUPER_FALLBACK();
}
// get-var x; push-literal y; eq; branch-if-false t.
dx_var_literal_equals_branch: {
  uintptr_t x = d->b, y = d->c;
  bool same;
  if (__builtin_expect(x < nloc && y < nlits && SUPER_ROOM(4) && EqualsFast(loc[x], lits[y], &same), 1)) {
    bool taken = EQ_TAKEN(same);
    BRANCH_STEP(taken, top, -1, 0);
  }
  SUPER_FALLBACK();
}
// class-of; push-literal y; eq; branch-if-false t: a class test, on the
// class class-of's fast case gives.
dx_class_equals_branch: {
  uintptr_t y = d->c;
  Ref cls;
  bool same;
  if (__builtin_expect(top >= 0 && y < nlits && SUPER_ROOM(4) && KnownClassOf(S[top], &cls) &&
                           EqualsFast(cls, lits[y], &same),
                       1)) {
    bool taken = EQ_TAKEN(same);
    BRANCH_STEP(taken, top - 1, -1, 0);
  }
  SUPER_FALLBACK();
}
#undef TWO_PUSHES
#undef TWO_PUSHES_READ
#undef STORE_POP
#undef STORE_COPY_LOOP

// Turns of the digit pair loop, while each one's operands allow and at most
// 16 at a time (the interrupt is answered between them); the pc ends at the
// loop's exit, or at the turn's start when turns remain. A turn that does
// not allow is run by its instructions, beginning with the first alone. (Check builds plan the turns when
// s is neither table, and compare once the instructions have run them.)
dx_digit_pairs: {
  const DigitLoop* m = DigitLoopAt(uint32_t(d->v), code, pc, size);
  // bytes of the turn beyond what the entry covers have changed (or the
  // match was put out by another, or lies beyond this binary's end): the
  // entry is made again
  if (__builtin_expect(m == nullptr, 0)) goto redecode;
  if (__builtin_expect(m->v < nloc && m->p < nloc && m->pos < nloc && m->s < nloc &&
                           m->tens < nlits && m->ones < nlits && SUPER_ROOM(6) && IsHeapPtr(loc[m->s]),
                       1)) {
    ObjHeader* so = RefToObject(loc[m->s]);
    // (a String that has decoded forms is left to the instructions, whose
    // store drops them)
    if (GetObjPrimClass(so) == kBinaryFlags && IsStringClass(so->classWord) && !(so->reserved & kDecodedFormBit)) {
      Ref v = loc[m->v], p = loc[m->p], pos = loc[m->pos];
      const Ref tens = lits[m->tens], ones = lits[m->ones], k = Ref(m->divisor);
      const DigitTable tables[2] = {ViewDigitTable(tens), ViewDigitTable(ones)};
      const uint32_t chars = GetObjectSize(so) / 2;
      uint32_t turns = 0;
      bool done = false;
      DigitTurn t{};
#ifdef VEL_LOOP_CHECK
      bool apart = tens != loc[m->s] && ones != loc[m->s];
      uint8_t units[sizeof digitUnits];
      while (digitSteps == 0 && apart && turns < 16 && PlanDigitTurn(v, pos, *m, so, chars, tables, &t)) {
#else
      while (turns < 16 && PlanDigitTurn(v, pos, *m, so, chars, tables, &t)) {
#endif
        uint8_t* unit = ObjectPayload(so) + 2 * uint32_t(RefToInteger(t.pos));
#ifdef VEL_LOOP_CHECK
        unit = units + sizeof units - 4 * (turns + 1);
#endif
        unit[0] = uint8_t(t.first >> 8);
        unit[1] = uint8_t(t.first);
        unit[2] = uint8_t(t.second >> 8);
        unit[3] = uint8_t(t.second);
        v = t.v;
        p = t.p;
        pos = t.pos;
        turns++;
        if (int32_t(v) < int32_t(k)) {
          done = true;
          break;
        }
      }
      if (turns > 0) {
#ifdef VEL_LOOP_CHECK
        digitSteps = turns * kDigitTurnInstructions;
        digitPc = done ? pc + m->length : pc;
        digitTop = top;
        digitEntry = e;
        digitLoop = m;
        digitV = v;
        digitP = p;
        digitPos = pos;
        digitString = so;
        digitAt = uint32_t(RefToInteger(pos));
        digitChars = 2 * turns;
        memcpy(digitUnits, units + sizeof units - 4 * turns, 4 * turns);
#else
        loc[m->v] = v;
        loc[m->p] = p;
        loc[m->pos] = pos;
        if (done) pc += m->length;
        POLL();
        NEXT();
#endif
      }
    }
  }
  goto plain_one;
}

// The integer primitives on l and r (integers; r of div is not 0).
#define DOP_add(l, r) ((l) + (r))
#define DOP_subtract(l, r) ((l) - (r))
#define DOP_multiply(l, r) ((l) * uint32_t(RefToInteger(r)))
#define DOP_div(l, r) IntegerToRef(RefToInteger(l) / RefToInteger(r))
#define DOP_less(l, r) BooleanToRef(int32_t(l) < int32_t(r))
#define DOP_greater(l, r) BooleanToRef(int32_t(l) > int32_t(r))
#define DOP_less_or_equal(l, r) BooleanToRef(int32_t(l) <= int32_t(r))
#define DOP_greater_or_equal(l, r) BooleanToRef(int32_t(l) >= int32_t(r))
#define DOP_equals(l, r) BooleanToRef((l) == (r))
#define DOP_not_equals(l, r) BooleanToRef((l) != (r))
// (r unused: the entry holds the divisor's inverse)
#define DOP_div_const(l, r) IntegerToRef(DivByInverse(RefToInteger(l), uint32_t(d->v), d->shift))

// push-constant K; op: the left operand on top of the stack.
#define CONST_OP(name)                                                        \
  dx_const_##name : {                                                         \
    if (__builtin_expect(top >= 0 && SUPER_ROOM(4) && IsInteger(S[top]), 1)) { \
      Ref v = DOP_##name(S[top], Ref(d->v));                                  \
      SUPER_EXPECT(pc, top, true, v, -1, 0);                                      \
      S[top] = v;                                                             \
      NEXT();                                                                 \
    }                                                                         \
    SUPER_FALLBACK();                                                         \
  }
// get-var x; push-constant K; op.
#define VAR_CONST_OP(name)                                                    \
  dx_var_const_##name : {                                                     \
    uintptr_t x = d->b;                                                       \
    if (__builtin_expect(x < nloc && SUPER_ROOM(4) && IsInteger(loc[x]), 1)) { \
      Ref v = DOP_##name(loc[x], Ref(d->v));                                  \
      SUPER_EXPECT(pc, top + 1, true, v, -1, 0);                                  \
      S[++top] = v;                                                           \
      NEXT();                                                                 \
    }                                                                         \
    SUPER_FALLBACK();                                                         \
  }
// get-var x; push-constant K; op; set-var y: the stack as it was.
#define VAR_CONST_OP_SET(name)                                                          \
  dx_var_const_set_##name : {                                                           \
    uintptr_t x = d->b, y = d->c;                                                       \
    if (__builtin_expect(x < nloc && y < nloc && SUPER_ROOM(4) && IsInteger(loc[x]), 1)) { \
      Ref v = DOP_##name(loc[x], Ref(d->v));                                            \
      SUPER_EXPECT(pc, top, top >= 0, top >= 0 ? S[top] : 0, intptr_t(y), v);           \
      loc[y] = v;                                                                       \
      NEXT();                                                                           \
    }                                                                                   \
    SUPER_FALLBACK();                                                                   \
  }
// get-var x; get-var y; push-constant K; op: x and the result pushed (room
// for the three pushes and the two more of >= and <= on the general path).
#define VAR_VAR_CONST_OP(name)                                                          \
  dx_var_var_const_##name : {                                                           \
    uintptr_t x = d->b, y = d->c;                                                       \
    if (__builtin_expect(x < nloc && y < nloc && SUPER_ROOM(5) && IsInteger(loc[y]), 1)) { \
      Ref vx = loc[x], v = DOP_##name(loc[y], Ref(d->v));                               \
      SUPER_EXPECT(pc, top + 2, true, v, -1, 0);                                        \
      S[top + 1] = vx;                                                                  \
      S[top + 2] = v;                                                                   \
      top += 2;                                                                         \
      NEXT();                                                                           \
    }                                                                                   \
    SUPER_FALLBACK();                                                                   \
  }
// push-constant K; op; set-var x.
#define CONST_OP_SET(name)                                                                  \
  dx_const_set_##name : {                                                                   \
    uintptr_t x = d->c;                                                                     \
    if (__builtin_expect(top >= 0 && SUPER_ROOM(4) && x < nloc && IsInteger(S[top]), 1)) {  \
      Ref v = DOP_##name(S[top], Ref(d->v));                                                \
      SUPER_EXPECT(pc, top - 1, top >= 1, top >= 1 ? S[top - 1] : 0, intptr_t(x), v);           \
      loc[x] = v;                                                                           \
      top -= 1;                                                                             \
      NEXT();                                                                               \
    }                                                                                       \
    SUPER_FALLBACK();                                                                       \
  }
// op; set-var x: both operands on the stack (div: the divisor not 0).
#define DOP_RIGHT_OK_add(r) true
#define DOP_RIGHT_OK_subtract(r) true
#define DOP_RIGHT_OK_multiply(r) true
#define DOP_RIGHT_OK_div(r) ((r) != 0)
#define DOP_RIGHT_OK_less(r) true
#define DOP_RIGHT_OK_greater(r) true
#define DOP_RIGHT_OK_less_or_equal(r) true
#define DOP_RIGHT_OK_greater_or_equal(r) true
#define DOP_RIGHT_OK_equals(r) true
#define DOP_RIGHT_OK_not_equals(r) true
#define DOP_RIGHT_OK_div_const(r) true
#define OP_SET(name)                                                                                  \
  dx_op_set_##name : {                                                                                \
    uintptr_t x = d->c;                                                                               \
    if (__builtin_expect(top >= 1 && SUPER_ROOM(4) && x < nloc && IsInteger(S[top] | S[top - 1]) &&  \
                             DOP_RIGHT_OK_##name(S[top]),                                             \
                         1)) {                                                                        \
      Ref v = DOP_##name(S[top - 1], S[top]);                                                         \
      SUPER_EXPECT(pc, top - 2, top >= 2, top >= 2 ? S[top - 2] : 0, intptr_t(x), v);                 \
      loc[x] = v;                                                                                     \
      top -= 2;                                                                                       \
      NEXT();                                                                                         \
    }                                                                                                 \
    SUPER_FALLBACK();                                                                                 \
  }
// op; set-path f: the frame and the slot name below the operands, the slot
// one the frame already has, by the walk kept at the place or the lookup
// cache (set-path's fast case).
#define OP_SET_PATH(name)                                                                             \
  dx_op_set_path_##name : {                                                                           \
    if (__builtin_expect(top >= 3 && SUPER_ROOM(4) && IsInteger(S[top] | S[top - 1]) &&              \
                             DOP_RIGHT_OK_##name(S[top]),                                             \
                         1)) {                                                                        \
      /* as set-path's fast case, the store after the check's record */                               \
      Ref* slot = SetPathSlot(S[top - 3], S[top - 2], SiteCacheEntry(code + pc));                     \
      if (__builtin_expect(slot != nullptr, 1)) {                                                     \
        Ref v = DOP_##name(S[top - 1], S[top]);                                                       \
        intptr_t end = d->c != 0 ? top - 3 : top - 4;                                                 \
        SUPER_EXPECT(pc, end, end >= 0, d->c != 0 ? v : end >= 0 ? S[end] : 0, -1, 0);               \
        *slot = v;                                                                                    \
        top = end;                                                                                    \
        if (d->c != 0) S[top] = v;                                                                    \
        NEXT();                                                                                       \
      }                                                                                               \
    }                                                                                                 \
    SUPER_FALLBACK();                                                                                 \
  }
// A statement that stores value into *store and is followed by the loop
// end of a for loop (push-constant K; incr-var i; limit;
// branch-if-loop-not-done t, the limit pushed by push-literal, get-var or
// push-constant) whose entry holds and whose fast case holds
// (with i as the store leaves it): the loop end is planned here and taken
// with the statement (LOOP_END_TAKE), and while it branches back to the
// statement's start with no interrupt to answer, the statement runs again
// without a fetch: nothing either does can change the bytes of the two
// entries the fetch and this plan compared (they store into a frame's
// slot and the locals and call nothing). The check build expects the
// statement and the loop end together.
#define LOOP_END_PLAN(store, value)                                                                            \
  bool chain_ = false, again_ = false;                                                                     \
  Ref* chainLocal_ = nullptr;                                                                              \
  Ref chainValue_ = 0;                                                                                     \
  uintptr_t chainPc_ = pc, chainSteps_ = 0, chainIndex_ = 0;                                               \
  if (__builtin_expect(pc < len, 1)) {                                                                     \
    const DecodedEntry* l_ = dec + pc;                                                                     \
    /* the limit: a literal, a local (as the store leaves it) or a constant */                            \
    Ref limit_ = Ref(1);                                                                                   \
    bool end_ = true;                                                                                      \
    if (__builtin_expect(l_->kind == kDecLoopEndLiteral, 1)) {                                             \
      if (l_->c < nlits) limit_ = lits[l_->c];                                                             \
    } else if (l_->kind == kDecLoopEndVar) {                                                               \
      if (l_->c < nloc) limit_ = &loc[l_->c] == (store) ? (value) : loc[l_->c];                            \
    } else if (l_->kind == kDecLoopEndConst) {                                                             \
      limit_ = Ref(int32_t(int16_t(l_->c)));                                                               \
    } else {                                                                                               \
      end_ = false;                                                                                        \
    }                                                                                                      \
    if (end_ && l_->b < nloc && SUPER_ROOM(3)) {                                \
      Ref* at_ = &loc[l_->b];                                                                              \
      Ref index_ = at_ == (store) ? (value) : *at_;                                                            \
      if (__builtin_expect(IsInteger(index_ | limit_), 1)) {                                               \
        Ref inc_ = Ref(l_->v);                                                                             \
        chainValue_ = index_ + inc_;                                                                       \
        again_ = int32_t(inc_) > 0 ? int32_t(chainValue_) <= int32_t(limit_)                               \
                                   : int32_t(chainValue_) >= int32_t(limit_);                              \
        chain_ = true;                                                                                     \
        chainLocal_ = at_;                                                                                 \
        chainIndex_ = l_->b;                                                                               \
        chainPc_ = again_ ? l_->t : pc + l_->k;                                                            \
        chainSteps_ = l_->steps;                                                                           \
      }                                                                                                    \
    }                                                                                                      \
  }                                                                                                        \
  (void)chainSteps_;                                                                                       \
  (void)chainIndex_;
// The check's record of the statement (a store of slotValue into *slot)
// and the loop end after it when planned.
#define SUPER_EXPECT_CHAIN(newTop, hasValue, value, slot, slotValue)                                      \
  SUPER_EXPECT_STORE_STEPS(d->steps + chainSteps_, chainPc_, newTop, hasValue, value,                     \
                           chain_ ? intptr_t(chainIndex_) : -1, chainValue_,                              \
                           (slot) == chainLocal_ ? nullptr : (slot), slotValue)
// The loop end planned, after the statement's store; label: the
// statement's body (its entry still holds: the statement writes no binary,
// so no form was dropped).
#define LOOP_END_TAKE(label)                                                        \
  do {                                                                              \
    if (chain_) {                                                                   \
      *chainLocal_ = chainValue_;                                                   \
      uintptr_t start_ = pc - d->k;                                                 \
      pc = chainPc_;                                                                \
      if (again_ && pc == start_ && __builtin_expect(InterruptRequested == 0, 1)) { \
        pc += d->k;                                                                 \
        goto label;                                                                 \
      }                                                                             \
      POLL();                                                                       \
    }                                                                               \
    NEXT();                                                                         \
  } while (0)
// get-var x; push-literal a; get-var x; push-literal b; get-path;
// get-var x; push-literal c; get-path; op; set-path 0: `x.a := x.b op x.c`
// when the frame has all three slots itself (by the slots kept at the
// statement's place), both values are integers (div: the divisor not 0),
// and the stack has the room the instructions would want. The stack ends as
// it began; the reads leave the lookup's globals as a path read that finds
// its slot in the frame does.
#define PATHS_OP_SET_PATH(name)                                                                            \
  dx_paths_set_##name : {                                                                                  \
                                                                                                           \
    /* the place of the statement's slots: the same at every turn */                                      \
    StatementSite* s_ = StatementSiteEntry(code + pc);                                                     \
  dx_paths_set_##name##_body:                                                                              \
    uintptr_t x = d->b, n3 = d->c, n1 = d->t, n2 = uint32_t(d->v);                                         \
    if (__builtin_expect(x < nloc && n1 < nlits && n2 < nlits && n3 < nlits && SUPER_ROOM(8), 1)) {        \
      Ref f = loc[x];                                                                                      \
      Ref* slots = StatementSlots(f, lits[n1], lits[n2], lits[n3], s_);                                    \
      if (__builtin_expect(slots != nullptr, 1)) {                                                         \
        Ref l = slots[s_->index[0]], r = slots[s_->index[1]];                                              \
        if (__builtin_expect(IsInteger(l | r) && DOP_RIGHT_OK_##name(r), 1)) {                             \
          Ref v = DOP_##name(l, r);                                                                        \
          Ref* store = &slots[s_->index[2]];                                                               \
          LOOP_END_PLAN(store, v);                                                                         \
          SUPER_EXPECT_CHAIN(top, top >= 0, top >= 0 ? S[top] : 0, store, v);                              \
          GetSlotSuccess = true;                                                                           \
          LookupImplementor = f;                                                                           \
          *store = v;                                                                                      \
          LOOP_END_TAKE(dx_paths_set_##name##_body);                                                              \
        }                                                                                                  \
      }                                                                                                    \
    }                                                                                                      \
    SUPER_FALLBACK();                                                                                      \
  }
// get-var x; get-var y; push-constant K; op1; op2; push-constant K2; op3;
// set-var z: both locals integers (op3 div: K2 is not 0); room for the
// three pushes and the two more of >= and <= on the general path.
#define VAR_VAR_EXPR_SET(name)                                                                   \
  dx_var_var_expr_set_##name : {                                                                 \
                                                                                                 \
  dx_var_var_expr_set_##name##_body:                                                             \
    uintptr_t x = d->b & 0xFF, z = d->b >> 8, y = d->c;                                          \
    if (__builtin_expect(x < nloc && y < nloc && z < nloc && SUPER_ROOM(6) && IsInteger(loc[x] | loc[y]), 1)) { \
      Ref inner = DecodedArith(d->op & 15, loc[y], Ref(int32_t(int16_t(d->t))));                 \
      Ref outer = DecodedArith(d->op >> 4, loc[x], inner);                                       \
      Ref v = DOP_##name(outer, Ref(d->v));                                                      \
      LOOP_END_PLAN(&loc[z], v);                                                                 \
      SUPER_EXPECT_CHAIN(top, top >= 0, top >= 0 ? S[top] : 0, &loc[z], v);                      \
      loc[z] = v;                                                                                \
      LOOP_END_TAKE(dx_var_var_expr_set_##name##_body);                                                 \
    }                                                                                            \
    SUPER_FALLBACK();                                                                            \
  }
// get-var x; get-var y; op: both locals integers (div: y not 0); room for
// the two pushes and the two more of >= and <=.
#define VAR_VAR_OP(name)                                                                           \
  dx_var_var_op_##name : {                                                                         \
                                                                                                   \
    uintptr_t x = d->b, y = d->c;                                                                  \
    if (__builtin_expect(x < nloc && y < nloc && SUPER_ROOM(5) && IsInteger(loc[x] | loc[y]) &&    \
                             DOP_RIGHT_OK_##name(loc[y]),                                          \
                         1)) {                                                                     \
      Ref v = DOP_##name(loc[x], loc[y]);                                                          \
      SUPER_EXPECT(pc, top + 1, true, v, -1, 0);                                                   \
      S[++top] = v;                                                                                \
      NEXT();                                                                                      \
    }                                                                                              \
    SUPER_FALLBACK();                                                                              \
  }
// get-var x; get-var y; op; set-var z: the stack as it was.
#define VAR_VAR_OP_SET(name)                                                                       \
  dx_var_var_op_set_##name : {                                                                     \
                                                                                                   \
  dx_var_var_op_set_##name##_body:                                                                 \
    uintptr_t x = d->b, y = d->c, z = d->t;                                                        \
    if (__builtin_expect(x < nloc && y < nloc && z < nloc && SUPER_ROOM(5) &&                      \
                             IsInteger(loc[x] | loc[y]) && DOP_RIGHT_OK_##name(loc[y]),            \
                         1)) {                                                                     \
      Ref v = DOP_##name(loc[x], loc[y]);                                                          \
      LOOP_END_PLAN(&loc[z], v);                                                                   \
      SUPER_EXPECT_CHAIN(top, top >= 0, top >= 0 ? S[top] : 0, &loc[z], v);                        \
      loc[z] = v;                                                                                  \
      LOOP_END_TAKE(dx_var_var_op_set_##name##_body);                                                     \
    }                                                                                              \
    SUPER_FALLBACK();                                                                              \
  }
// get-var a; get-var v; add-array-slot; pop: add-array-slot's fast case
// (a heap array, not the current literals, that grows in place) on the
// two locals, with the stack and the pc as the primitive would find them
// while it grows; then the loop end after it, as after a statement.
dx_var_var_add_slot: {
dx_var_var_add_slot_body: {
  uintptr_t x = d->b, y = d->c;
  if (__builtin_expect(x < nloc && y < nloc && SUPER_ROOM(4) && IsHeapPtr(loc[x]), 1)) {
    ObjHeader* o = RefToObject(loc[x]);
    uint32_t n = GetNumSlots(o);
    if (__builtin_expect(GetObjPrimClass(o) == kArrayFlags && o != CurLiterals && n < uint32_t(kMaxPayload / 4), 1)) {
      Ref value = loc[y];
      LOOP_END_PLAN(static_cast<Ref*>(nullptr), value);
      SUPER_EXPECT_CHAIN(top, top >= 0, top >= 0 ? S[top] : 0, static_cast<Ref*>(nullptr), 0);
      S[top + 1] = loc[x];
      S[top + 2] = value;
      top += 2;
      pc -= 1;
      SYNC();
      GrowResult g = GrowInPlace(o, int32_t((n + 1) * 4));
      if (__builtin_expect(g == kNotInPlace, 0)) {
        top -= 2;
        pc += 1;
        SUPER_FALLBACK();
      }
      ObjectSlots(o)[n] = value;
      if (__builtin_expect(g == kGrewAndPointersRead, 0)) {
        RELOAD();
        top -= 2;
        pc += 1;
        NEXT();
      }
      top -= 2;
      pc += 1;
      LOOP_END_TAKE(dx_var_var_add_slot_body);
    }
  }
  SUPER_FALLBACK();
}
}
// compare; branch-if-false t.
#define COMPARE_BRANCH(name)                                                                      \
  dx_branch_##name : {                                                                            \
    if (__builtin_expect(top >= 1 && SUPER_ROOM(4) && IsInteger(S[top] | S[top - 1]), 1)) {       \
      bool taken = DOP_##name(S[top - 1], S[top]) == NILREF;                                      \
      BRANCH_STEP(taken, top - 2, -1, 0); \
    }                                                                                             \
    SUPER_FALLBACK();                                                                             \
  }
// equals or not-equals; branch-if-false t, on what equals' fast case takes.
#define EQUALS_BRANCH(name)                                                                       \
  dx_branch_##name : {                                                                            \
    bool same;                                                                                    \
    if (__builtin_expect(top >= 1 && SUPER_ROOM(4) && EqualsFast(S[top - 1], S[top], &same), 1)) { \
      bool taken = EQ_TAKEN(same);                                                                \
      BRANCH_STEP(taken, top - 2, -1, 0); \
    }                                                                                             \
    SUPER_FALLBACK();                                                                             \
  }
// push-constant K; compare; branch-if-false t.
#define CONST_COMPARE_BRANCH(name)                                                      \
  dx_const_branch_##name : {                                                            \
    if (__builtin_expect(top >= 0 && SUPER_ROOM(4) && IsInteger(S[top]), 1)) {          \
      bool taken = DOP_##name(S[top], Ref(d->v)) == NILREF;                             \
      BRANCH_STEP(taken, top - 1, -1, 0); \
    }                                                                                   \
    SUPER_FALLBACK();                                                                   \
  }
// get-var x; push-constant K; compare; branch-if-false t.
#define VAR_CONST_COMPARE_BRANCH(name)                                                  \
  dx_var_const_branch_##name : {                                                        \
    uintptr_t x = d->b;                                                                 \
    if (__builtin_expect(x < nloc && SUPER_ROOM(4) && IsInteger(loc[x]), 1)) {          \
      bool taken = DOP_##name(loc[x], Ref(d->v)) == NILREF;                             \
      BRANCH_STEP(taken, top, -1, 0); \
    }                                                                                   \
    SUPER_FALLBACK();                                                                   \
  }
#define DOP_ALL(M) \
  M(add) M(subtract) M(multiply) M(div) M(less) M(greater) M(less_or_equal) M(greater_or_equal) M(equals) M(not_equals) M(div_const)
#define DOP_COMPARES(M) M(less) M(greater) M(less_or_equal) M(greater_or_equal) M(equals) M(not_equals)
  DOP_ALL(CONST_OP)
  DOP_ALL(VAR_CONST_OP)
  DOP_ALL(CONST_OP_SET)
  DOP_ALL(VAR_CONST_OP_SET)
  DOP_ALL(VAR_VAR_CONST_OP)
  DOP_ALL(OP_SET)
  DOP_ALL(OP_SET_PATH)
  PATHS_OP_SET_PATH(add) PATHS_OP_SET_PATH(subtract) PATHS_OP_SET_PATH(multiply) PATHS_OP_SET_PATH(div)
  DOP_COMPARES(PATHS_OP_SET_PATH)
  DOP_ALL(VAR_VAR_EXPR_SET)
  DOP_ALL(VAR_VAR_OP)
  DOP_ALL(VAR_VAR_OP_SET)
  COMPARE_BRANCH(less) COMPARE_BRANCH(greater) COMPARE_BRANCH(less_or_equal) COMPARE_BRANCH(greater_or_equal)
  EQUALS_BRANCH(equals) EQUALS_BRANCH(not_equals)
  DOP_COMPARES(CONST_COMPARE_BRANCH)
  DOP_COMPARES(VAR_CONST_COMPARE_BRANCH)

// push-constant K; incr-var x; limit; branch-if-loop-not-done t: the
// stack ends as it began, the local stepped, the pc at t while the index
// has not passed the limit.
#define LOOP_END(label, limitExpr)                                                           \
  label : {                                                                                  \
    uintptr_t x = d->b;                                                                      \
    Ref limit = (limitExpr);                                                                 \
    if (__builtin_expect(x < nloc && SUPER_ROOM(3) && IsInteger(loc[x] | limit), 1)) {       \
      Ref inc = Ref(d->v);                                                                   \
      Ref v = loc[x] + inc;                                                                  \
      bool again = int32_t(inc) > 0 ? int32_t(v) <= int32_t(limit) : int32_t(v) >= int32_t(limit); \
      BRANCH_STEP(again, top, intptr_t(x), v); \
    }                                                                                        \
    SUPER_FALLBACK();                                                                        \
  }
  LOOP_END(dx_loop_end_literal, d->c < nlits ? lits[d->c] : Ref(1))
  LOOP_END(dx_loop_end_var, d->c < nloc ? loc[d->c] : Ref(1))
  LOOP_END(dx_loop_end_const, Ref(int32_t(int16_t(d->c))))
// The stepping labels of every sequence.
#define K_STEP(L, n) \
  L##_k##n:          \
  pc += n;           \
  goto L;
#define K_STEPS(L) \
  K_STEP(L, 2) K_STEP(L, 3) K_STEP(L, 4) K_STEP(L, 5) K_STEP(L, 6) K_STEP(L, 7) K_STEP(L, 8) K_STEP(L, 9) \
      K_STEP(L, 10) K_STEP(L, 11) K_STEP(L, 12) K_STEP(L, 13) K_STEP(L, 14) K_STEP(L, 15) K_STEP(L, 16)
#define K_STEPS_OF(prefix) \
  DOP_ALL(K_STEPS_##prefix)
#define K_STEPS_const(name) K_STEPS(dx_const_##name)
#define K_STEPS_var_const(name) K_STEPS(dx_var_const_##name)
#define K_STEPS_const_set(name) K_STEPS(dx_const_set_##name)
#define K_STEPS_var_const_set(name) K_STEPS(dx_var_const_set_##name)
#define K_STEPS_var_var_const(name) K_STEPS(dx_var_var_const_##name)
#define K_STEPS_op_set(name) K_STEPS(dx_op_set_##name)
#define K_STEPS_op_set_path(name) K_STEPS(dx_op_set_path_##name)
#define K_STEPS_paths_set(name) K_STEPS(dx_paths_set_##name)
#define K_STEPS_var_var_expr_set(name) K_STEPS(dx_var_var_expr_set_##name)
#define K_STEPS_var_var_op(name) K_STEPS(dx_var_var_op_##name)
#define K_STEPS_var_var_op_set(name) K_STEPS(dx_var_var_op_set_##name)
#define K_STEPS_branch(name) K_STEPS(dx_branch_##name)
#define K_STEPS_const_branch(name) K_STEPS(dx_const_branch_##name)
#define K_STEPS_var_const_branch(name) K_STEPS(dx_var_const_branch_##name)
  K_STEPS(dx_get_var_get_var)
  K_STEPS(dx_get_var_literal)
  K_STEPS(dx_get_var_path)
  K_STEPS(dx_self_path)
  K_STEPS(dx_loop_end_literal)
  K_STEPS(dx_loop_end_var)
  K_STEPS(dx_loop_end_const)
  K_STEPS(dx_get_var_get_var_aref)
  K_STEPS(dx_literal_get_var_aref)
  K_STEPS(dx_dup_set)
  K_STEPS(dx_set_aref_pop)
  K_STEPS(dx_literal_equals_branch)
  K_STEPS(dx_var_literal_equals_branch)
  K_STEPS(dx_class_equals_branch)
  K_STEPS(dx_literal_element_store)
  K_STEPS(dx_element_read_set)
  K_STEPS(dx_class_dup_set)
  K_STEPS(dx_get_var_set)
  K_STEPS(dx_const_set)
  K_STEPS(dx_const_var_branch)
  K_STEPS(dx_const_loop_test)
  K_STEPS(dx_var_loop_test)
  K_STEPS(dx_var_branch)
  K_STEPS(dx_literal_call)
  K_STEPS(dx_literal_send)
  K_STEPS(dx_vars_element_store)
  K_STEPS(dx_class_set_equals_branch)
  K_STEPS(dx_vars_offset_element_store)
  DOP_ALL(K_STEPS_const)
  DOP_ALL(K_STEPS_var_const)
  DOP_ALL(K_STEPS_const_set)
  DOP_ALL(K_STEPS_var_const_set)
  DOP_ALL(K_STEPS_var_var_const)
  DOP_ALL(K_STEPS_op_set)
  DOP_ALL(K_STEPS_op_set_path)
  K_STEPS_paths_set(add) K_STEPS_paths_set(subtract) K_STEPS_paths_set(multiply) K_STEPS_paths_set(div)
  DOP_COMPARES(K_STEPS_paths_set)
  DOP_ALL(K_STEPS_var_var_expr_set)
  DOP_ALL(K_STEPS_var_var_op)
  DOP_ALL(K_STEPS_var_var_op_set)
  K_STEPS(dx_iter_step)
  K_STEPS(dx_var_const_aref_set)
  K_STEPS(dx_var_var_add_slot)
  DOP_COMPARES(K_STEPS_branch)
  DOP_COMPARES(K_STEPS_const_branch)
  DOP_COMPARES(K_STEPS_var_const_branch)
#undef K_STEP
#undef K_STEPS
#undef K_STEPS_OF
#undef K_STEPS_const
#undef K_STEPS_var_const
#undef K_STEPS_const_set
#undef K_STEPS_var_const_set
#undef K_STEPS_var_var_const
#undef K_STEPS_op_set
#undef K_STEPS_op_set_path
#undef K_STEPS_paths_set
#undef K_STEPS_var_var_expr_set
#undef K_STEPS_var_var_op
#undef K_STEPS_var_var_op_set
#undef K_STEPS_branch
#undef K_STEPS_const_branch
#undef K_STEPS_var_const_branch
#undef DEC_K
#undef DEC_K_PLAIN
#undef LOOP_END
#undef DOP_ALL
#undef DOP_COMPARES
#undef CONST_OP
#undef VAR_CONST_OP
#undef CONST_OP_SET
#undef VAR_CONST_OP_SET
#undef VAR_VAR_CONST_OP
#undef OP_SET
#undef OP_SET_PATH
#undef PATHS_OP_SET_PATH
#undef VAR_VAR_EXPR_SET
#undef VAR_VAR_OP
#undef VAR_VAR_OP_SET
#undef DOP_RIGHT_OK_add
#undef DOP_RIGHT_OK_subtract
#undef DOP_RIGHT_OK_multiply
#undef DOP_RIGHT_OK_div
#undef DOP_RIGHT_OK_less
#undef DOP_RIGHT_OK_greater
#undef DOP_RIGHT_OK_less_or_equal
#undef DOP_RIGHT_OK_greater_or_equal
#undef DOP_RIGHT_OK_equals
#undef DOP_RIGHT_OK_not_equals
#undef DOP_RIGHT_OK_div_const
#undef COMPARE_BRANCH
#undef EQUALS_BRANCH
#undef EQ_TAKEN
#undef CONST_COMPARE_BRANCH
#undef VAR_CONST_COMPARE_BRANCH
#undef SUPER_FALLBACK
#undef SUPER_ROOM
#undef SUPER_EXPECT
#undef SUPER_EXPECT_STORE
#undef SUPER_EXPECT_STEPS
#undef SUPER_EXPECT_STORE_STEPS
#undef LOOP_END_PLAN
#undef SUPER_EXPECT_CHAIN
#undef LOOP_END_TAKE
#undef CHECK_DECODED
#undef DOP_LABELS
#undef DOP_COMPARE_LABELS
#undef SYNC
#undef RELOAD
#undef RELOAD_POINTERS
#undef CALL_ENTERED
#undef GENERAL
#undef BUDGET
#undef CHECK_LOCALS
#undef CHECK_FAST
#undef ITER_NEXT_ARRAY
#undef ITER_DONE
#undef CHECK_GET_PATH
#undef CHECK_SET_PATH
#undef CHECK_FIND_VAR
#undef CALL
#undef POLL
#undef NEXT
#undef NEXT_AT_TARGET
#undef PC_BEYOND
#undef CHECK_PC
#undef PUSH
#undef NEED
}
