// Decoded forms of instructions binaries (see decoded.h): the area they
// live in, the table that finds a binary's form by its address and size,
// their dropping, and the decoding of one entry.
#include "interp/decoded.h"
#include "interp/digit_loop.h"
#include "memory/heap.h"
#include "memory/ref.h"

uint32_t DecodedFormsMade = 0, DecodedAreaResets = 0;
uint32_t DecodedEpoch = 0;
bool NativeMayWriteForms = false;
void* DecodedUndecodedLabel = nullptr;
void* DecodedOutsideLabel = nullptr;
DecodedEntry DecodedOutside;

DecodedEntry DecodedArea[kDecodedAreaEntries];
DecodedForm DecodedForms[kDecodedFormSets][2];

namespace {
uint32_t AreaUsed = 0;

// The binaries of packages natives were given (NoteNativeBinary); all of
// them, once the table is full.
const ObjHeader* NativePackageBinaries[kNativePackageBinaries];
uint32_t NumNativePackageBinaries = 0;
bool AllPackageBinariesNative = false;

bool GivenToNative(const ObjHeader* o) {
  if (AllPackageBinariesNative) return true;
  for (uint32_t i = 0; i < NumNativePackageBinaries; i++)
    if (NativePackageBinaries[i] == o) return true;
  return false;
}

// The binaries of packages that have had a form since the forms were last
// dropped, by a hash of their address (a form pushed out of its set may
// still be run by whoever kept its address, so the set does not tell):
// a native given one of them may write into what is run.
constexpr uint32_t kPackageFormBits = 1024;
uint64_t PackageFormBits[kPackageFormBits / 64];
struct PackageFormBit {
  uint64_t* word;
  uint64_t bit;
};
PackageFormBit PackageFormBitOf(const ObjHeader* o) {
  uint32_t h = uint32_t(reinterpret_cast<uintptr_t>(o) >> 3) & (kPackageFormBits - 1);
  return {&PackageFormBits[h >> 6], uint64_t(1) << (h & 63)};
}

bool HeapObject(const ObjHeader* o) {
  return reinterpret_cast<const uint8_t*>(o) >= Heap && reinterpret_cast<const uint8_t*>(o) < NextFree;
}

// Every form goes: the table forgets them, the area is used again from
// its start, and whoever holds a form's address (the loop, the callers'
// records it keeps) sees the epoch or the layout stamp change.
void ResetArea() {
  memset(DecodedForms, 0, sizeof DecodedForms);
  memset(PackageFormBits, 0, sizeof PackageFormBits);
  AreaUsed = 0;
  NativeMayWriteForms = AllPackageBinariesNative;
  DecodedAreaResets++;
  RecordEpoch++;
  DecodedEpoch++;
  LayoutStamp++;
}

constexpr uint32_t kPushLiteral = 3, kPushConstant = 4, kBranch = 11, kBranchIfTrue = 12, kBranchIfFalse = 13,
                   kGetVar = 15, kGetPath = 18, kSetPath = 19, kSetVar = 20, kIncrVar = 22, kLoopNotDone = 23,
                   kFreqFunc = 24, kCall = 5, kSend = 7;
constexpr uint32_t kFqAdd = 0, kFqAref = 2, kFqSetAref = 3, kFqEquals = 4, kFqNotEquals = 6, kFqAddArraySlot = 21,
                   kFqClassOf = 24;

struct Ins {
  uint32_t op, len;
  uint16_t b;
};

// The instruction at pc, when it lies wholly below lim (lim <= 0xFFFF, so
// the pc cannot wrap on the way).
bool ReadIns(const uint8_t* code, uint32_t lim, uint32_t pc, Ins* in) {
  if (pc >= lim) return false;
  uint32_t byte = code[pc];
  in->op = byte >> 3;
  in->b = uint16_t(byte & 7);
  in->len = 1;
  if (in->b == 7) {
    if (pc + 3 > lim) return false;
    in->b = uint16_t((code[pc + 1] << 8) | code[pc + 2]);
    in->len = 3;
  }
  return true;
}

// A push-constant of an integer.
bool IntConst(const Ins& in, int32_t* v) {
  if (in.op != kPushConstant) return false;
  Ref r = Ref(int32_t(int16_t(uint16_t(in.b))));
  if (!IsInteger(r)) return false;
  *v = int32_t(r);
  return true;
}

// A freq-func of one of the integer primitives a sequence may end in.
bool IntOp(const Ins& in, uint8_t* op) {
  if (in.op != kFreqFunc) return false;
  switch (in.b) {
    case 0: *op = kDopAdd; return true;
    case 1: *op = kDopSubtract; return true;
    case 7: *op = kDopMultiply; return true;
    case 9: *op = kDopDiv; return true;
    case 10: *op = kDopLessThan; return true;
    case 11: *op = kDopGreaterThan; return true;
    case 13: *op = kDopLessOrEqual; return true;
    case 12: *op = kDopGreaterOrEqual; return true;
    case 4: *op = kDopEquals; return true;
    case 6: *op = kDopNotEquals; return true;
    default: return false;
  }
}

// A freq-func of add, subtract or multiply.
bool ArithOp(const Ins& in, uint8_t* op) { return IntOp(in, op) && *op <= kDopMultiply; }

// A short simple instruction (dup 1, pop 0).
bool Simple(const Ins& in, uint32_t which) { return in.op == 0 && in.len == 1 && in.b == which; }

// A freq-func of equals or not-equals.
bool EqualsOp(const Ins& in, uint8_t* op) {
  if (in.op != kFreqFunc || (in.b != kFqEquals && in.b != kFqNotEquals)) return false;
  *op = in.b == kFqEquals ? kDopEquals : kDopNotEquals;
  return true;
}

// A div by a positive constant becomes a product by its inverse (in v,
// the shift beside it); everything else keeps the constant in v.
void SetConstant(int32_t K, uint8_t* op, DecodedEntry* out) {
  out->v = K;
  if (*op == kDopDiv && K > 0) {
    uint32_t m, s;
    DivisorInverse(RefToInteger(Ref(K)), &m, &s);
    *op = kDopDivConst;
    out->v = int32_t(m);
    out->shift = uint8_t(s);
  }
}

// The label of one instruction (operand read), or null: decoded byte by
// byte (invalid opcodes, a long simple instruction, a freq-func index
// beyond the table).
void* SingleLabel(const Ins& in, const DecodedLabels& labels) {
  if (in.op == 0) return in.len == 1 ? labels.simple[in.b] : nullptr;
  if (in.op == kFreqFunc) return in.b < uint32_t(kNumFqfn) ? (in.len == 1 ? labels.fq1 : labels.fq3)[in.b] : nullptr;
  if (in.op == 1 || in.op == 2 || in.op >= 26) return nullptr;
  return (in.len == 1 ? labels.ops1 : labels.ops3)[in.op];
}

// A branch (the last instruction of a sequence that branches) to the end of
// the instructions or before: the loop takes such a target without testing
// it. (Any other instruction: true.)
bool TargetInside(const Ins& in, uint32_t lim) {
  bool branch = in.op == kBranch || in.op == kBranchIfTrue || in.op == kBranchIfFalse || in.op == kLoopNotDone;
  return !branch || in.b <= lim;
}

// The longest sequence that starts with ins[0..n) and covers at most
// kMaxSequenceBytes bytes; false for none.
bool MatchSequence(const Ins* ins, int n, const DecodedLabels& labels, DecodedEntry* out) {
  auto fits = [&](int steps) {
    uint32_t k = 0;
    if (steps > n) return false;
    for (int i = 0; i < steps; i++) k += ins[i].len;
    if (k > uint32_t(kMaxSequenceBytes)) return false;
    out->k = uint8_t(k);
    out->steps = uint8_t(steps);
    return true;
  };
  int32_t K = 0, K2 = 0;
  uint8_t op = 0;
  // push-constant K; incr-var x; limit; branch-if-loop-not-done t
  if (n >= 4 && IntConst(ins[0], &K) && K != 0 && ins[1].op == kIncrVar && ins[3].op == kLoopNotDone) {
    uint8_t kind = kNumDecodedKinds;
    if (ins[2].op == kPushLiteral) kind = kDecLoopEndLiteral;
    // (a limit read from the index's own local reads it after the step:
    // left to the instructions, so that the fused end never reads it)
    if (ins[2].op == kGetVar && ins[2].b != ins[1].b) kind = kDecLoopEndVar;
    if (IntConst(ins[2], &K2)) kind = kDecLoopEndConst;
    if (kind != kNumDecodedKinds && fits(4)) {
      out->kind = kind;
      out->handler = labels.kinds[kind][out->k];
      out->v = K;
      out->b = ins[1].b;
      out->c = ins[2].b;
      out->t = ins[3].b;
      return true;
    }
  }
  // get-var x; push-literal a; get-var x; push-literal b; get-path f;
  // get-var x; push-literal c; get-path g; op; set-path 0
  if (n >= 10 && ins[0].op == kGetVar && ins[1].op == kPushLiteral && ins[2].op == kGetVar && ins[2].b == ins[0].b &&
      ins[3].op == kPushLiteral && ins[4].op == kGetPath && ins[5].op == kGetVar && ins[5].b == ins[0].b &&
      ins[6].op == kPushLiteral && ins[7].op == kGetPath && IntOp(ins[8], &op) && ins[9].op == kSetPath &&
      ins[9].b == 0 && fits(10)) {
    out->kind = kDecPathsOpSetPath;
    out->handler = labels.pathsOpSetPath[op][out->k];
    out->op = op;
    out->b = ins[0].b;
    out->c = ins[1].b;
    out->t = ins[3].b;
    out->v = ins[6].b;
    return true;
  }
  // get-var x; push-literal y; eq; branch-if-false t  /  class-of;
  // push-literal y; eq; branch-if-false t
  if (n >= 4 && (ins[0].op == kGetVar || (ins[0].op == kFreqFunc && ins[0].b == kFqClassOf)) &&
      ins[1].op == kPushLiteral && EqualsOp(ins[2], &op) && ins[3].op == kBranchIfFalse && fits(4)) {
    out->kind = ins[0].op == kGetVar ? kDecVarLiteralEqualsBranch : kDecClassEqualsBranch;
    out->handler = labels.kinds[out->kind][out->k];
    out->op = op;
    out->b = ins[0].b;
    out->c = ins[1].b;
    out->t = ins[3].b;
    return true;
  }
  // get-var x; push-constant K; compare; branch-if-false t
  if (n >= 4 && ins[0].op == kGetVar && IntConst(ins[1], &K) && IntOp(ins[2], &op) && op >= kFirstCompareOp &&
      ins[3].op == kBranchIfFalse && fits(4)) {
    out->kind = kDecVarConstCompareBranch;
    out->handler = labels.varConstCompareBranch[op][out->k];
    out->op = op;
    out->b = ins[0].b;
    out->v = K;
    out->t = ins[3].b;
    return true;
  }
  // push-literal y; eq; branch-if-false t
  if (n >= 3 && ins[0].op == kPushLiteral && EqualsOp(ins[1], &op) && ins[2].op == kBranchIfFalse && fits(3)) {
    out->kind = kDecLiteralEqualsBranch;
    out->handler = labels.kinds[out->kind][out->k];
    out->op = op;
    out->c = ins[0].b;
    out->t = ins[2].b;
    return true;
  }
  // get-var x; push-constant K; op; set-var y
  if (n >= 4 && ins[0].op == kGetVar && IntConst(ins[1], &K) && IntOp(ins[2], &op) && !(op == kDopDiv && K == 0) &&
      ins[3].op == kSetVar && fits(4)) {
    out->kind = kDecVarConstOpSet;
    SetConstant(K, &op, out);
    out->handler = labels.varConstOpSet[op][out->k];
    out->op = op;
    out->b = ins[0].b;
    out->c = ins[3].b;
    return true;
  }
  // get-var x; push-constant K; op
  if (n >= 3 && ins[0].op == kGetVar && IntConst(ins[1], &K) && IntOp(ins[2], &op) && !(op == kDopDiv && K == 0) &&
      fits(3)) {
    out->kind = kDecVarConstOp;
    SetConstant(K, &op, out);
    out->handler = labels.varConstOp[op][out->k];
    out->op = op;
    out->b = ins[0].b;
    return true;
  }
  // push-constant K; compare; branch-if-false t
  if (n >= 3 && IntConst(ins[0], &K) && IntOp(ins[1], &op) && op >= kFirstCompareOp && ins[2].op == kBranchIfFalse &&
      fits(3)) {
    out->kind = kDecConstCompareBranch;
    out->handler = labels.constCompareBranch[op][out->k];
    out->op = op;
    out->v = K;
    out->t = ins[2].b;
    return true;
  }
  // push-constant K; op; set-var x
  if (n >= 3 && IntConst(ins[0], &K) && IntOp(ins[1], &op) && !(op == kDopDiv && K == 0) && ins[2].op == kSetVar &&
      fits(3)) {
    out->kind = kDecConstOpSet;
    SetConstant(K, &op, out);
    out->handler = labels.constOpSet[op][out->k];
    out->op = op;
    out->c = ins[2].b;
    return true;
  }
  // push-constant K; op
  if (n >= 2 && IntConst(ins[0], &K) && IntOp(ins[1], &op) && !(op == kDopDiv && K == 0) && fits(2)) {
    out->kind = kDecConstOp;
    SetConstant(K, &op, out);
    out->handler = labels.constOp[op][out->k];
    out->op = op;
    return true;
  }
  // get-var x; push-literal y; get-path f
  if (n >= 3 && ins[0].op == kGetVar && ins[1].op == kPushLiteral && ins[2].op == kGetPath && fits(3)) {
    out->kind = kDecGetVarPath;
    out->handler = labels.kinds[kDecGetVarPath][out->k];
    out->b = ins[0].b;
    out->c = ins[1].b;
    out->t = ins[2].b;
    return true;
  }
  // push-self; push-literal y; get-path f
  if (n >= 3 && ins[0].op == 0 && ins[0].b == 3 && ins[0].len == 1 && ins[1].op == kPushLiteral &&
      ins[2].op == kGetPath && fits(3)) {
    out->kind = kDecSelfPath;
    out->handler = labels.kinds[kDecSelfPath][out->k];
    out->c = ins[1].b;
    out->t = ins[2].b;
    return true;
  }
  // get-var o; get-var i; push-constant K; add; push-literal x; get-var y;
  // aref; set-aref; pop
  if (n >= 9 && ins[0].op == kGetVar && ins[1].op == kGetVar && IntConst(ins[2], &K) && ins[3].op == kFreqFunc &&
      ins[3].b == kFqAdd && ins[4].op == kPushLiteral && ins[5].op == kGetVar && ins[6].op == kFreqFunc &&
      ins[6].b == kFqAref && ins[7].op == kFreqFunc && ins[7].b == kFqSetAref && Simple(ins[8], 0) && fits(9)) {
    out->kind = kDecVarsOffsetElementStore;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->c = ins[1].b;
    out->t = ins[2].b;
    out->v = int32_t(uint32_t(ins[4].b) | (uint32_t(ins[5].b) << 16));
    return true;
  }
  // get-var o; get-var i; push-literal x; get-var y; aref; set-aref; pop
  if (n >= 7 && ins[0].op == kGetVar && ins[1].op == kGetVar && ins[2].op == kPushLiteral && ins[3].op == kGetVar &&
      ins[4].op == kFreqFunc && ins[4].b == kFqAref && ins[5].op == kFreqFunc && ins[5].b == kFqSetAref &&
      Simple(ins[6], 0) && fits(7)) {
    out->kind = kDecVarsElementStore;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->c = ins[1].b;
    out->v = ins[2].b;
    out->t = ins[3].b;
    return true;
  }
  // class-of; dup; set-var z; push-literal y; eq; branch-if-false t
  if (n >= 6 && ins[0].op == kFreqFunc && ins[0].b == kFqClassOf && Simple(ins[1], 1) && ins[2].op == kSetVar &&
      ins[3].op == kPushLiteral && EqualsOp(ins[4], &op) && ins[5].op == kBranchIfFalse && fits(6)) {
    out->kind = kDecClassSetEqualsBranch;
    out->handler = labels.kinds[out->kind][out->k];
    out->op = op;
    out->b = ins[3].b;
    out->c = ins[2].b;
    out->t = ins[5].b;
    return true;
  }
  // push-literal x; get-var y; aref; set-aref; pop
  if (n >= 5 && ins[0].op == kPushLiteral && ins[1].op == kGetVar && ins[2].op == kFreqFunc && ins[2].b == kFqAref &&
      ins[3].op == kFreqFunc && ins[3].b == kFqSetAref && Simple(ins[4], 0) && fits(5)) {
    out->kind = kDecLiteralElementStore;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->c = ins[1].b;
    return true;
  }
  // get-var x; get-var y; aref; dup; set-var z
  if (n >= 5 && ins[0].op == kGetVar && ins[1].op == kGetVar && ins[2].op == kFreqFunc && ins[2].b == kFqAref &&
      Simple(ins[3], 1) && ins[4].op == kSetVar && fits(5)) {
    out->kind = kDecGetVarGetVarArefSet;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->c = ins[1].b;
    out->t = ins[4].b;
    return true;
  }
  // get-var x; get-var y; push-constant K; op1; op2; push-constant K2; op3; set-var z
  uint8_t op1 = 0, op2 = 0;
  if (n >= 8 && ins[0].op == kGetVar && ins[0].b < 256 && ins[1].op == kGetVar && IntConst(ins[2], &K) &&
      ArithOp(ins[3], &op1) && ArithOp(ins[4], &op2) && IntConst(ins[5], &K2) && IntOp(ins[6], &op) &&
      !(op == kDopDiv && K2 == 0) && ins[7].op == kSetVar && ins[7].b < 256 && fits(8)) {
    out->kind = kDecVarVarExprSet;
    SetConstant(K2, &op, out);
    out->handler = labels.varVarExprSet[op][out->k];
    out->op = uint8_t(op1 | (op2 << 4));
    out->b = uint16_t(ins[0].b | (ins[7].b << 8));
    out->c = ins[1].b;
    out->t = ins[2].b;
    return true;
  }
  // get-var x; get-var y; push-constant K; op
  if (n >= 4 && ins[0].op == kGetVar && ins[1].op == kGetVar && IntConst(ins[2], &K) && IntOp(ins[3], &op) &&
      !(op == kDopDiv && K == 0) && fits(4)) {
    out->kind = kDecVarVarConstOp;
    SetConstant(K, &op, out);
    out->handler = labels.varVarConstOp[op][out->k];
    out->op = op;
    out->b = ins[0].b;
    out->c = ins[1].b;
    return true;
  }
  // class-of; dup; set-var z
  if (n >= 3 && ins[0].op == kFreqFunc && ins[0].b == kFqClassOf && Simple(ins[1], 1) && ins[2].op == kSetVar &&
      fits(3)) {
    out->kind = kDecClassDupSet;
    out->handler = labels.kinds[out->kind][out->k];
    out->c = ins[2].b;
    return true;
  }
  // push-constant K; get-var x; branch t
  if (n >= 3 && ins[0].op == kPushConstant && ins[1].op == kGetVar && ins[2].op == kBranch && fits(3)) {
    out->kind = kDecConstVarBranch;
    out->handler = labels.kinds[out->kind][out->k];
    out->v = int32_t(int16_t(ins[0].b));
    out->b = ins[1].b;
    out->t = ins[2].b;
    return true;
  }
  // get-var x; get-var y; aref  /  push-literal x; get-var y; aref: an
  // element read
  if (n >= 3 && (ins[0].op == kGetVar || ins[0].op == kPushLiteral) && ins[1].op == kGetVar &&
      ins[2].op == kFreqFunc && ins[2].b == kFqAref && fits(3)) {
    out->kind = ins[0].op == kGetVar ? kDecGetVarGetVarAref : kDecLiteralGetVarAref;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->c = ins[1].b;
    return true;
  }
  // get-var x; set-var y  /  push-constant K; set-var y
  if (n >= 2 && (ins[0].op == kGetVar || ins[0].op == kPushConstant) && ins[1].op == kSetVar && fits(2)) {
    out->kind = ins[0].op == kGetVar ? kDecGetVarSet : kDecConstSet;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    if (out->kind == kDecConstSet) out->v = int32_t(int16_t(ins[0].b));
    out->c = ins[1].b;
    return true;
  }
  // push-constant K; branch-if-loop-not-done t  /  get-var x;
  // branch-if-loop-not-done t
  if (n >= 2 && (ins[0].op == kPushConstant || ins[0].op == kGetVar) && ins[1].op == kLoopNotDone && fits(2)) {
    out->kind = ins[0].op == kGetVar ? kDecVarLoopTest : kDecConstLoopTest;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    if (out->kind == kDecConstLoopTest) out->v = int32_t(int16_t(ins[0].b));
    out->t = ins[1].b;
    return true;
  }
  // push-literal y; call n  /  push-literal y; send n
  if (n >= 2 && ins[0].op == kPushLiteral && (ins[1].op == kCall || ins[1].op == kSend) && fits(2)) {
    out->kind = ins[1].op == kCall ? kDecLiteralCall : kDecLiteralSend;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[1].b;
    out->c = ins[0].b;
    return true;
  }
  // get-var x; branch-if-false t  /  get-var x; branch-if-true t
  if (n >= 2 && ins[0].op == kGetVar && (ins[1].op == kBranchIfFalse || ins[1].op == kBranchIfTrue) && fits(2)) {
    out->kind = kDecVarBranch;
    out->handler = labels.kinds[out->kind][out->k];
    out->op = ins[1].op == kBranchIfTrue;
    out->b = ins[0].b;
    out->t = ins[1].b;
    return true;
  }
  // dup; set-var x
  if (n >= 2 && Simple(ins[0], 1) && ins[1].op == kSetVar && fits(2)) {
    out->kind = kDecDupSet;
    out->handler = labels.kinds[out->kind][out->k];
    out->c = ins[1].b;
    return true;
  }
  // set-aref; pop
  if (n >= 2 && ins[0].op == kFreqFunc && ins[0].b == kFqSetAref && Simple(ins[1], 0) && fits(2)) {
    out->kind = kDecSetArefPop;
    out->handler = labels.kinds[out->kind][out->k];
    return true;
  }
  // get-var x; get-var y; op; set-var z  /  get-var x; get-var y; op
  if (n >= 3 && ins[0].op == kGetVar && ins[1].op == kGetVar && IntOp(ins[2], &op)) {
    bool set = n >= 4 && ins[3].op == kSetVar && fits(4);
    if (set || fits(3)) {
      out->kind = set ? kDecVarVarOpSet : kDecVarVarOp;
      out->handler = (set ? labels.varVarOpSet : labels.varVarOp)[op][out->k];
      out->op = op;
      out->b = ins[0].b;
      out->c = ins[1].b;
      if (set) out->t = ins[3].b;
      return true;
    }
  }
  // get-var a; get-var v; add-array-slot; pop
  if (n >= 4 && ins[0].op == kGetVar && ins[1].op == kGetVar && ins[2].op == kFreqFunc &&
      ins[2].b == kFqAddArraySlot && Simple(ins[3], 0) && fits(4)) {
    out->kind = kDecVarVarAddSlot;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->c = ins[1].b;
    return true;
  }
  // get-var x; iter-next; get-var x; iter-done; branch-if-false t
  if (n >= 5 && ins[0].op == kGetVar && Simple(ins[1], 5) && ins[2].op == kGetVar && ins[2].b == ins[0].b &&
      Simple(ins[3], 6) && ins[4].op == kBranchIfFalse && fits(5)) {
    out->kind = kDecIterStep;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->t = ins[4].b;
    return true;
  }
  // get-var x; push-constant K; aref; set-var y
  if (n >= 4 && ins[0].op == kGetVar && IntConst(ins[1], &K) && ins[2].op == kFreqFunc && ins[2].b == kFqAref &&
      ins[3].op == kSetVar && fits(4)) {
    out->kind = kDecVarConstArefSet;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->c = ins[3].b;
    out->v = K;
    return true;
  }
  // get-var x; push-literal y  /  get-var x; get-var y
  if (n >= 2 && ins[0].op == kGetVar && (ins[1].op == kPushLiteral || ins[1].op == kGetVar) && fits(2)) {
    out->kind = ins[1].op == kGetVar ? kDecGetVarGetVar : kDecGetVarLiteral;
    out->handler = labels.kinds[out->kind][out->k];
    out->b = ins[0].b;
    out->c = ins[1].b;
    return true;
  }
  // compare; branch-if-false t
  if (n >= 2 && IntOp(ins[0], &op) && op >= kFirstCompareOp && ins[1].op == kBranchIfFalse && fits(2)) {
    out->kind = kDecCompareBranch;
    out->handler = labels.compareBranch[op][out->k];
    out->op = op;
    out->t = ins[1].b;
    return true;
  }
  // op; set-path f
  if (n >= 2 && IntOp(ins[0], &op) && ins[1].op == kSetPath && fits(2)) {
    out->kind = kDecOpSetPath;
    out->handler = labels.opSetPath[op][out->k];
    out->op = op;
    out->c = ins[1].b;
    return true;
  }
  // op; set-var x
  if (n >= 2 && IntOp(ins[0], &op) && ins[1].op == kSetVar && fits(2)) {
    out->kind = kDecOpSet;
    out->handler = labels.opSet[op][out->k];
    out->op = op;
    out->c = ins[1].b;
    return true;
  }
  return false;
}
}  // namespace

void DecodedFormsDrop() {
  // (nothing to drop when no form was made since the last reset)
  if (AreaUsed != 0) ResetArea();
}

void NoteNativeBinary(ObjHeader* o) {
  if (HeapObject(o)) {
    o->reserved |= kNativeSeenBit;
    if (o->reserved & kDecodedFormBit) NativeMayWriteForms = true;
    return;
  }
  if (!GivenToNative(o)) {
    if (NumNativePackageBinaries < kNativePackageBinaries) {
      NativePackageBinaries[NumNativePackageBinaries++] = o;
    } else {
      AllPackageBinariesNative = true;
      NativeMayWriteForms = true;
    }
  }
  // (whether it has had a form since the last drop)
  PackageFormBit b = PackageFormBitOf(o);
  if (*b.word & b.bit) NativeMayWriteForms = true;
}

DecodedEntry* DecodedFormMiss(const uint8_t* code, uint32_t size) {
  uint32_t n = size < 0xFFFF ? size : 0xFFFF;
  DecodedForm* set = DecodedFormSet(code, size);
  if (set[1].code == code && set[1].size == size) {
    DecodedForm f = set[1];
    set[1] = set[0];
    set[0] = f;
    return DecodedArea + f.first;
  }
  if (n + 1 > kDecodedAreaEntries - AreaUsed) ResetArea();
  set[1] = set[0];
  set[0] = DecodedForm{code, size, AreaUsed};
  DecodedEntry* form = DecodedArea + AreaUsed;
  AreaUsed += n + 1;
  DecodedFormsMade++;
  // A binary of the heap is marked, so that whatever writes into it or
  // resizes it drops the forms; the binaries of packages change only
  // through natives (DecodedFormsAfterNative).
  ObjHeader* o = reinterpret_cast<ObjHeader*>(const_cast<uint8_t*>(code) - kHeaderSize);
  if (reinterpret_cast<uint8_t*>(o) >= Heap && code < NextFree) {
    o->reserved |= kDecodedFormBit;
    if (o->reserved & kNativeSeenBit) NativeMayWriteForms = true;
  } else {
    PackageFormBit b = PackageFormBitOf(o);
    *b.word |= b.bit;
    if (GivenToNative(o)) NativeMayWriteForms = true;
  }
  // Nothing is decoded yet; past the end lies nothing to decode. The kind
  // is set too: a sequence that takes the entry after it without a fetch
  // reads that entry's kind, which must not be left from an earlier form.
  for (uint32_t i = 0; i < n; i++) {
    form[i].handler = DecodedUndecodedLabel;
    form[i].kind = kDecPlain;
  }
  form[n].handler = DecodedOutsideLabel;
  form[n].kind = kDecPlain;
  return form;
}

void DecodeEntry(const uint8_t* code, uint32_t size, uint32_t pc, bool fuse, const DecodedLabels& labels,
                 DecodedEntry* out) {
  memset(out, 0, sizeof *out);
  uint32_t lim = size < 0xFFFF ? size : 0xFFFF;
  Ins ins[kMaxSequenceSteps];
  int n = 0;
  for (uint32_t q = pc; n < kMaxSequenceSteps && ReadIns(code, lim, q, &ins[n]); n++) q += ins[n].len;
  void* single = n > 0 ? SingleLabel(ins[0], labels) : nullptr;
  uint32_t slot;
  if (n > 0 && fuse && ins[0].op == kGetVar && MatchDigitLoop(code, lim, pc, &slot)) {
    // The entry covers the first instruction; the kept match, the rest.
    out->handler = labels.digitPairs;
    out->kind = kDecDigitPairs;
    out->b = ins[0].b;
    out->k = uint8_t(ins[0].len);
    out->steps = 1;
    out->v = int32_t(slot);
  } else if (!(n > 0 && fuse && MatchSequence(ins, n, labels, out) && TargetInside(ins[out->steps - 1], lim))) {
    memset(out, 0, sizeof *out);
    if (!single) {
      // decoded byte by byte, each time
      out->handler = labels.plain;
      out->kind = kDecPlain;
    } else {
      out->handler = single;
      out->kind = kDecSingle;
      out->op = uint8_t(ins[0].op);
      out->b = ins[0].b;
      out->k = uint8_t(ins[0].len);
      out->steps = 1;
    }
  }
}
