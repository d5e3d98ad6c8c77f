// InstructionLoop: fetch, decode and run bytecode until the function stack
// is empty. Calls never nest the loop; they push entries and the loop goes
// on in the callee. The current entry and the Cur* pointers are read
// afresh for every instruction, so calls, returns and moves are all seen.
#include "interp/loop.h"
#include <cstdio>
#include "frames/frame.h"
#include "frames/lookup.h"
#include "host/haiku.h"
#include "interp/funcstack.h"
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

}  // namespace

void InstructionLoop() {
  UpdateGlobalPointers();
  for (;;) {
    if (__builtin_expect(InterruptRequested != 0, 0)) {
      // Nothing is running: the report shows the instruction at pc.
      StoppedBetweenInstructions = true;
      HaikuActOnInterrupt();
    }
#ifdef VEL_FUZZ
    if (InstructionBudget && --InstructionBudget == 0) Crash("InstructionLoop: instruction budget spent");
#endif
    FuncEntry* e = &FuncStack[FuncSP];
    ObjHeader* ins = CurInstructions;
    if (__builtin_expect(!ins, 0)) Crash("InstructionLoop: instructions are not a binary");
    const uint8_t* code = ObjectPayload(ins);
    uint32_t len = GetObjectSize(ins);
    uint32_t pc = e->pc;
    if (__builtin_expect(pc >= len, 0)) Crash("InstructionLoop: pc past the end of the instructions");
    uint32_t byte = code[pc];
    pc = (pc + 1) & 0xFFFF;
    uint32_t op = byte >> 3;
    uint32_t b = byte & 7;
    if (b == 7) {
      e->pc = pc;
      if (pc >= len) Crash("InstructionLoop: pc past the end of the instructions");
      b = uint32_t(code[pc]) << 8;
      pc = (pc + 1) & 0xFFFF;
      e->pc = pc;
      if (pc >= len) Crash("InstructionLoop: pc past the end of the instructions");
      b |= code[pc];
      pc = (pc + 1) & 0xFFFF;
    }
    e->pc = pc;

    switch (op) {
      case kOpSimple:
        switch (b) {
          case kPop:
            RefStackDrop(1);
            break;
          case kDup:
            PushRef(RefStackAt(0));
            break;
          case kReturn:
            if (--FuncSP < 0) return;
            UpdateGlobalPointers();
            break;
          case kPushSelf:
            PushRef(e->receiver);
            break;
          case kSetLexScope:
            InsSetLexScope(e);
            break;
          case kIterNext:
            InsIterNext();
            break;
          case kIterDone:
            InsIterDone();
            break;
          case kPopHandlers:
            Crash("InstructionLoop: pop-handlers not implemented");
          default:
            fprintf(stderr, "InstructionLoop: invalid simple instruction %d", int(b));
            Crash(nullptr);
        }
        break;
      case kOpPushLiteral:
        PushRef(Literal(b));
        break;
      case kOpPushConstant:
        PushRef(Ref(int32_t(int16_t(uint16_t(b)))));
        break;
      case kOpCall:
        PushFunction(kCall, b);
        break;
      case kOpInvoke:
        PushFunction(kInvoke, b);
        break;
      case kOpSend:
        PushFunction(kSend, b);
        break;
      case kOpSendIfDefined:
        PushFunction(kSendIfDefined, b);
        break;
      case kOpResend:
        PushFunction(kResend, b);
        break;
      case kOpResendIfDefined:
        PushFunction(kResendIfDefined, b);
        break;
      case kOpBranch:
        e->pc = b;
        break;
      case kOpBranchIfTrue:
        if (PopRef() != NILREF) e->pc = b;
        break;
      case kOpBranchIfFalse:
        if (PopRef() == NILREF) e->pc = b;
        break;
      case kOpFindVar:
        InsFindVar(e, b);
        break;
      case kOpGetVar:
        PushRef(Local(b));
        break;
      case kOpMakeFrame:
        InsMakeFrame(b);
        break;
      case kOpMakeArray:
        InsMakeArray(b);
        break;
      case kOpGetPath:
        InsGetPath(b != 0);
        break;
      case kOpSetPath:
        InsSetPath(b != 0);
        break;
      case kOpSetVar: {
        Ref v = PopRef();
        Local(b) = v;
        break;
      }
      case kOpFindAndSetVar:
        InsFindAndSetVar(e, b);
        break;
      case kOpIncrVar:
        InsIncrVar(b);
        break;
      case kOpBranchIfLoopNotDone:
        InsBranchIfLoopNotDone(e, b);
        break;
      case kOpFreqFunc:
        CallFqfn(b);
        break;
      case kOpNewHandlers:
        Crash("InstructionLoop: new-handlers not implemented");
      default:
        fprintf(stderr, "InstructionLoop: invalid instruction %d", int(op));
        Crash(nullptr);
    }
  }
}
