// pkgformat: the opcode table, the freq-func names and the instruction
// encoder and decoder.
#include "tools/pkgformat/pkgformat.h"

#include <array>

namespace pkgformat {

namespace {

// Simple instructions first (opcode 0, B fixed), then one row per opcode.
// Opcodes 1, 2 and 26-31 have no row: the machine rejects them.
constexpr OpcodeInfo kOpcodes[] = {
    {"pop", kOpSimple, kSimplePop, Operand::None},
    {"dup", kOpSimple, kSimpleDup, Operand::None},
    {"return", kOpSimple, kSimpleReturn, Operand::None},
    {"push-self", kOpSimple, kSimplePushSelf, Operand::None},
    {"set-lex-scope", kOpSimple, kSimpleSetLexScope, Operand::None},
    {"iter-next", kOpSimple, kSimpleIterNext, Operand::None},
    {"iter-done", kOpSimple, kSimpleIterDone, Operand::None},
    {"pop-handlers", kOpSimple, kSimplePopHandlers, Operand::None},
    {"push-literal", kOpPushLiteral, 0, Operand::Literal},
    {"push-constant", kOpPushConstant, 0, Operand::Constant},
    {"call", kOpCall, 0, Operand::Count},
    {"invoke", kOpInvoke, 0, Operand::Count},
    {"send", kOpSend, 0, Operand::Count},
    {"send-if-defined", kOpSendIfDefined, 0, Operand::Count},
    {"resend", kOpResend, 0, Operand::Count},
    {"resend-if-defined", kOpResendIfDefined, 0, Operand::Count},
    {"branch", kOpBranch, 0, Operand::Target},
    {"branch-if-true", kOpBranchIfTrue, 0, Operand::Target},
    {"branch-if-false", kOpBranchIfFalse, 0, Operand::Target},
    {"find-var", kOpFindVar, 0, Operand::Literal},
    {"get-var", kOpGetVar, 0, Operand::Local},
    {"make-frame", kOpMakeFrame, 0, Operand::Count},
    {"make-array", kOpMakeArray, 0, Operand::Count},
    {"get-path", kOpGetPath, 0, Operand::Flag},
    {"set-path", kOpSetPath, 0, Operand::Flag},
    {"set-var", kOpSetVar, 0, Operand::Local},
    {"find-and-set-var", kOpFindAndSetVar, 0, Operand::Literal},
    {"incr-var", kOpIncrVar, 0, Operand::Local},
    {"branch-if-loop-not-done", kOpBranchIfLoopNotDone, 0, Operand::Target},
    {"freq-func", kOpFreqFunc, 0, Operand::Primitive},
    {"new-handlers", kOpNewHandlers, 0, Operand::Unused},
};

// The position of a name is the B operand of freq-func, so "add" is 0 and "class-of" is 24, and
// inserting or moving a name renumbers those after it. The array must be filled completely: a
// missing name would leave a null pointer at the end, which the comparison in FindFreqFunc cannot
// take.
constexpr std::array<const char*, kNumFreqFuncs> kFreqFuncs = {
    "add",          "subtract",       "aref",         "set-aref",     "equals",
    "not",          "not-equals",     "multiply",     "divide",       "div",
    "less-than",    "greater-than",   "greater-or-equal", "less-or-equal", "bit-and",
    "bit-or",       "bit-not",        "new-iterator", "length",       "clone",
    "set-class",    "add-array-slot", "stringer",     "has-path",     "class-of",
};

}  // namespace

std::span<const OpcodeInfo> Opcodes() { return kOpcodes; }

// The match is exact, case included. The pointer returned refers to the static table, so it stays
// valid and is not to be freed.
const OpcodeInfo* FindMnemonic(std::string_view mnemonic) {
  for (const OpcodeInfo& info : kOpcodes)
    if (mnemonic == info.mnemonic) return &info;
  return nullptr;
}

const OpcodeInfo* Describe(uint8_t opcode, uint16_t b) {
  for (const OpcodeInfo& info : kOpcodes) {
    if (info.opcode != opcode) continue;
    // Eight rows share opcode 0 and differ in B alone, so B has to match there; elsewhere B is an
    // operand and is ignored. Describe(0, 2) passes over "pop" and "dup" to reach "return",
    // Describe(0, 9) finds nothing, and Describe(5, 9) is "call".
    if (info.operand == Operand::None && info.fixedB != b) continue;
    return &info;
  }
  return nullptr;
}

const char* FreqFuncName(uint16_t index) {
  return index < kNumFreqFuncs ? kFreqFuncs[index] : nullptr;
}

std::optional<uint16_t> FindFreqFunc(std::string_view name) {
  for (uint16_t i = 0; i < kNumFreqFuncs; ++i)
    if (name == kFreqFuncs[i]) return i;
  return std::nullopt;
}

void EncodeInstruction(std::vector<uint8_t>& out, uint8_t opcode, uint16_t b, bool forceLong) {
  // The mask keeps the opcode to five bits, leaving the low three for B or the marker.
  const uint8_t op = static_cast<uint8_t>((opcode & 0x1F) << 3);
  // B of 7 cannot be short because 7 in the low bits announces the long form. Opcode 5 with B 2
  // gives 2A; with B 300 it gives 2F 01 2C.
  if (b <= 6 && !forceLong) {
    out.push_back(static_cast<uint8_t>(op | b));
    return;
  }
  out.push_back(static_cast<uint8_t>(op | 7));
  out.push_back(static_cast<uint8_t>(b >> 8));
  out.push_back(static_cast<uint8_t>(b));
}

bool DecodeInstruction(std::span<const uint8_t> code, uint32_t pc, Instruction& out) {
  if (pc >= code.size()) return false;
  const uint8_t first = code[pc];
  // These two fields are set before the long form is checked, so after a false return out may be
  // half updated.
  out.pc = pc;
  out.opcode = first >> 3;
  if ((first & 7) != 7) {
    out.b = first & 7;
    out.longForm = false;
    out.length = 1;
    return true;
  }
  // Both operand bytes must be present: at pc 0, three bytes of code are enough and two are not.
  if (pc + 2 >= code.size()) return false;
  out.b = static_cast<uint16_t>((code[pc + 1] << 8) | code[pc + 2]);
  // A B of 0 to 6 may also be stored long, so this flag is needed, as forceLong, to encode the
  // same bytes again.
  out.longForm = true;
  out.length = 3;
  return true;
}

}  // namespace pkgformat
