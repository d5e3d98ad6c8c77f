// The digit pair loop's match (see digit_loop.h).
#include "interp/digit_loop.h"
#include "shell/fatal.h"

DigitLoop DigitLoops[kDigitLoops];

namespace {
constexpr uint32_t kPushLiteral = 3, kPushConstant = 4, kBranchIfFalse = 13, kGetVar = 15, kSetVar = 20,
                   kFreqFunc = 24;
constexpr uint32_t kPop = 0, kDup = 1;
constexpr uint32_t kAdd = 0, kSubtract = 1, kAref = 2, kSetAref = 3, kMultiply = 7, kDiv = 9, kLessThan = 10;

struct Reader {
  const uint8_t* code;
  uint32_t lim, pc;
  bool ok = true;
  // The operand of the next instruction when it has opcode op, else sets ok false.
  uint32_t Take(uint32_t op) {
    if (!ok || pc >= lim) return ok = false;
    uint32_t byte = code[pc], b = byte & 7;
    uint32_t len = 1;
    if (b == 7) {
      if (pc + 3 > lim) return ok = false;
      b = (uint32_t(code[pc + 1]) << 8) | code[pc + 2];
      len = 3;
    }
    if (byte >> 3 != op || (op == 0 && len != 1)) return ok = false;
    pc += len;
    return b;
  }
  void Expect(uint32_t op, uint32_t operand) {
    if (Take(op) != operand) ok = false;
  }
  // A push-constant of an integer; its Ref.
  Ref Constant() {
    uint32_t b = Take(kPushConstant);
    Ref r = Ref(int32_t(int16_t(uint16_t(b))));
    if (!IsInteger(r)) ok = false;
    return r;
  }
};
}  // namespace

void CrashDigitLoopBytes() {
  Crash("InstructionLoop check: the bytes of a digit loop changed while its form was kept");
}

const DigitLoop* DigitLoopCompared(DigitLoop& m, const uint8_t* code, uintptr_t pc, uint32_t size) {
  if (memcmp(code + pc, m.bytes, m.length) != 0) return nullptr;
  // (the bytes as compared now hold while the epoch lasts, when the binary
  // has a form)
  m.formed = HasDecodedForm(code, size);
  m.epoch = DecodedEpoch;
  return &m;
}

bool MatchDigitLoop(const uint8_t* code, uint32_t lim, uint32_t pc, uint32_t* slot) {
  Reader r{code, lim, pc};
  DigitLoop m{};
  m.code = code;
  m.pc = pc;
  m.v = uint16_t(r.Take(kGetVar));
  r.Expect(kGetVar, m.v);
  Ref k = r.Constant();
  r.Expect(kFreqFunc, kDiv);
  r.Expect(0, kDup);
  r.Expect(kSetVar, m.v);
  if (r.Constant() != k) r.ok = false;
  r.Expect(kFreqFunc, kMultiply);
  r.Expect(kFreqFunc, kSubtract);
  m.p = uint16_t(r.Take(kSetVar));
  m.pos = uint16_t(r.Take(kGetVar));
  if (r.Constant() != IntegerToRef(2)) r.ok = false;
  r.Expect(kFreqFunc, kSubtract);
  r.Expect(kSetVar, m.pos);
  m.s = uint16_t(r.Take(kGetVar));
  r.Expect(kGetVar, m.pos);
  // the element of a table at p stored, the store's value dropped
  auto store = [&](uint16_t* table) {
    *table = uint16_t(r.Take(kPushLiteral));
    r.Expect(kGetVar, m.p);
    r.Expect(kFreqFunc, kAref);
    r.Expect(kFreqFunc, kSetAref);
    r.Expect(0, kPop);
  };
  store(&m.tens);
  r.Expect(kGetVar, m.s);
  r.Expect(kGetVar, m.pos);
  if (r.Constant() != IntegerToRef(1)) r.ok = false;
  r.Expect(kFreqFunc, kAdd);
  store(&m.ones);
  r.Expect(kGetVar, m.v);
  if (r.Constant() != k) r.ok = false;
  r.Expect(kFreqFunc, kLessThan);
  r.Expect(kBranchIfFalse, pc);
  // the four locals apart, the divisor above 0, the turn within the copy
  if (!r.ok || m.v == m.p || m.v == m.pos || m.v == m.s || m.p == m.pos || m.p == m.s || m.pos == m.s ||
      int32_t(k) <= 0 || r.pc - pc > sizeof m.bytes)
    return false;
  m.divisor = int32_t(k);
  DivisorInverse(RefToInteger(k), &m.inverse, &m.shift);
  m.length = r.pc - pc;
  memcpy(m.bytes, code + pc, m.length);
  m.formed = false;  // until DigitLoopAt finds its binary's form
  uintptr_t a = reinterpret_cast<uintptr_t>(code) + pc;
  *slot = uint32_t((a ^ (a >> 7) ^ (a >> 13)) % kDigitLoops);
  DigitLoops[*slot] = m;
  return true;
}
