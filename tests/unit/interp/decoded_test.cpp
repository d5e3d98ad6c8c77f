// The decoding of an entry (which sequence, how many bytes) and the area of
// decoded forms (found again by address and size, undecoded when new, all
// dropped when full, when a marked binary is written or resized and when
// objects move).
#include "interp/decoded.h"
#include <gtest/gtest.h>
#include <vector>
#include "builtins/igfn.h"
#include "machine_fixture.h"

namespace {
// Distinct stand-ins for the loop's labels.
char Marks[8192];
// Gives each label its own byte of Marks as an address, so that a handler in a decoded entry can
// be compared with one table slot and with no other: a wrong table, row or length gives a
// different pointer. The labels are never jumped to here. mark takes one byte per label, so the
// number of labels must stay within the 8192 bytes of Marks, and a table added to DecodedLabels
// needs a loop of its own here, or its slots stay null and equal to one another.
DecodedLabels TestLabels() {
  DecodedLabels l{};
  int n = 0;
  auto mark = [&](void*& p) { p = &Marks[n++]; };
  mark(l.plain);
  mark(l.undecoded);
  for (auto& p : l.ops1) mark(p);
  for (auto& p : l.ops3) mark(p);
  for (auto& p : l.simple) mark(p);
  for (auto& p : l.fq1) mark(p);
  for (auto& p : l.fq3) mark(p);
  for (auto& row : l.kinds)
    for (auto& p : row) mark(p);
  // The arrays in this list decay to pointers to their rows, so the loop writes into l itself and
  // not into copies. The rows are the ops and the columns lengths in bytes, as the checks of
  // handler below use them.
  for (auto* family : {l.constOp, l.varConstOp, l.constOpSet, l.opSet, l.compareBranch, l.constCompareBranch,
                       l.varConstCompareBranch, l.varConstOpSet, l.varVarConstOp, l.opSetPath, l.pathsOpSetPath,
                       l.varVarExprSet, l.varVarOp, l.varVarOpSet})
    for (int i = 0; i < kNumDecodedOps; i++)
      for (auto& p : family[i]) mark(p);
  return l;
}

// Bytes laid out as in a binary, with room around them.
struct Code {
  // The code starts 16 bytes into room and is followed by at least 16 zero bytes, so a decoder
  // that loads a few bytes around the entry stays inside the allocation.
  std::vector<uint8_t> room;
  // Points into the buffer of room. A Code is therefore used where it is built: a copy would carry
  // the pointer to the buffer of its source.
  const uint8_t* bytes;
  uint32_t size;
  Code(std::vector<uint8_t> b, uint32_t padTo = 0) {
    // The size told to the decoder is the larger of the two, so padTo can lengthen the binary but
    // never cut the given bytes. The bytes added are zeros, which decode as pops.
    size = uint32_t(b.size()) < padTo ? padTo : uint32_t(b.size());
    room.assign(16 + size + 16, 0);
    std::copy(b.begin(), b.end(), room.begin() + 16);
    bytes = room.data() + 16;
  }
};
}  // namespace

// Decodes the entry at byte 0 of each row and checks which sequence was chosen. An opcode whose
// low three bits are 7 is followed by a two-byte operand, high byte first; otherwise those bits
// are the operand, so 0x7D is get-var 5 and 0x7F 0x00 0x20 is get-var 0x20. The operand of
// push-constant is a Ref, an integer times 4: 0x27 0x00 0x1C pushes 7 and 0x24 pushes 1. Many rows
// come in pairs, a sequence and a near miss, where the miss must fall back to a shorter sequence
// or to a single instruction.
TEST(Decoded, SequencesAndSingles) {
  DecodedLabels labels = TestLabels();
  // One row of the table. The name in what is printed when a check of the row fails, which is the
  // way to find it, as the rows have no numbers.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // The least size of the binary, 0 for exactly the bytes given. It matters to rows with a
    // branch: 0x6D branches to 5, which is past the end of a four-byte binary, so such rows are
    // padded to 0x800, beyond the largest target among them, 0x49A.
    uint32_t padTo;
    // Passed on to DecodeEntry. When false, the pair 0x7D 0x7E, which otherwise makes one
    // sequence, must decode as its first instruction alone.
    bool fuse;
    // The expected sequence, the number of instructions it takes in and their length in bytes. For
    // the loop end with a literal limit these are 4 instructions and 1 + 1 + 1 + 3 = 6 bytes. A
    // single instruction has 1 step and 1 or 3 bytes; an entry that is left plain has 0 for both.
    uint8_t kind, steps, k;
  } cases[] = {
      {"get-var get-var", {0x7D, 0x7E}, 0, true, kDecGetVarGetVar, 2, 2},
      {"not fused", {0x7D, 0x7E}, 0, false, kDecSingle, 1, 1},
      {"push-constant 7; multiply", {0x27, 0x00, 0x1C, 0xC7, 0x00, 0x07}, 0, true, kDecConstOp, 2, 6},
      {"a constant that is not an integer", {0x27, 0x00, 0x1D, 0xC7, 0x00, 0x07}, 0, true, kDecSingle, 1, 3},
      {"div by 0 is left to the primitive", {0x27, 0x00, 0x00, 0xC7, 0x00, 0x09}, 0, true, kDecSingle, 1, 3},
      {"push-constant 3; div; set-var", {0x27, 0x00, 0x0C, 0xC7, 0x00, 0x09, 0xA5}, 0, true, kDecConstOpSet, 3, 7},
      {"loop end, literal limit", {0x24, 0xB6, 0x19, 0xBF, 0x00, 0x0C}, 0x800, true, kDecLoopEndLiteral, 4, 6},
      {"loop end, local limit", {0x24, 0xB6, 0x7B, 0xBF, 0x00, 0x0C}, 0x800, true, kDecLoopEndVar, 4, 6},
      {"loop end, the limit the index's own local: the push alone", {0x24, 0xB6, 0x7E, 0xBF, 0x00, 0x0C}, 0x800, true,
       kDecSingle, 1, 1},
      {"loop end, increment 0", {0x20, 0xB6, 0x19, 0xBF, 0x00, 0x0C}, 0, true, kDecSingle, 1, 1},
      {"get-var; push-constant 2; <; branch-if-false",
       {0x7B, 0x27, 0x00, 0x08, 0xC7, 0x00, 0x0A, 0x6F, 0x00, 0x0C}, 16, true, kDecVarConstCompareBranch, 4, 10},
      // a sequence may end at the last byte of the binary ...
      {"the same at the end of the binary, branching to its end",
       {0x7B, 0x27, 0x00, 0x08, 0xC7, 0x00, 0x0A, 0x6F, 0x00, 0x0A}, 0, true, kDecVarConstCompareBranch, 4, 10},
      // a branch beyond the end is left to the single instructions (the
      // branch tests its target)
      {"the same branching past the end", {0x7B, 0x27, 0x00, 0x08, 0xC7, 0x00, 0x0A, 0x6F, 0x00, 0x0B}, 0, true,
       kDecSingle, 1, 1},
      // ... but takes no instruction that runs past it
      {"the branch's operand cut by the end", {0x7B, 0x27, 0x00, 0x08, 0xC7, 0x00, 0x0A, 0x6F, 0x00}, 0, true,
       kDecVarConstOp, 3, 7},
      {"less-than; branch-if-false", {0xC7, 0x00, 0x0A, 0x6D}, 0x800, true, kDecCompareBranch, 2, 4},
      {"add; set-var", {0xC0, 0xA5}, 0, true, kDecOpSet, 2, 2},
      {"bit-and; set-var: not an op of a sequence", {0xC7, 0x00, 0x0E, 0xA5}, 0, true, kDecSingle, 1, 3},
      {"get-var; push-literal; get-path", {0x7D, 0x1A, 0x90}, 0, true, kDecGetVarPath, 3, 3},
      {"get-var; push-literal", {0x7D, 0x1A, 0x00}, 0, true, kDecGetVarLiteral, 2, 2},
      {"get-var; get-var; aref", {0x7B, 0x7E, 0xC2}, 0, true, kDecGetVarGetVarAref, 3, 3},
      {"push-literal; get-var (long); aref", {0x1F, 0x00, 0x20, 0x7E, 0xC2}, 0, true, kDecLiteralGetVarAref, 3, 5},
      {"get-var; get-var; set-aref: the two reads", {0x7B, 0x7E, 0xC3}, 0, true, kDecGetVarGetVar, 2, 2},
      {"dup; set-var", {0x01, 0xA5}, 0, true, kDecDupSet, 2, 2},
      {"dup; set-var (long)", {0x01, 0xA7, 0x00, 0x0C}, 0, true, kDecDupSet, 2, 4},
      {"set-aref; pop", {0xC3, 0x00}, 0, true, kDecSetArefPop, 2, 2},
      {"set-aref (long); pop", {0xC7, 0x00, 0x03, 0x00}, 0, true, kDecSetArefPop, 2, 4},
      {"set-aref; a long pop: the store alone", {0xC3, 0x07, 0x00, 0x00}, 0, true, kDecSingle, 1, 1},
      {"push-literal; equals; branch-if-false", {0x1A, 0xC4, 0x6D}, 0x800, true, kDecLiteralEqualsBranch, 3, 3},
      {"push-literal; less-than; branch-if-false: the push alone", {0x1A, 0xC7, 0x00, 0x0A, 0x6D}, 0, true,
       kDecSingle, 1, 1},
      {"get-var; push-literal; not-equals; branch-if-false", {0x7D, 0x1A, 0xC6, 0x6D}, 0x800, true,
       kDecVarLiteralEqualsBranch, 4, 4},
      {"class-of; push-literal; equals; branch-if-false (long)", {0xC7, 0x00, 0x18, 0x18, 0xC4, 0x6F, 0x00, 0x20}, 0x800,
       true, kDecClassEqualsBranch, 4, 8},
      {"class-of; push-literal; equals; branch-if-true: the class-of alone", {0xC7, 0x00, 0x18, 0x18, 0xC4, 0x65}, 0,
       true, kDecSingle, 1, 3},
      {"equals; branch-if-false", {0xC4, 0x6D}, 0x800, true, kDecCompareBranch, 2, 2},
      {"get-var; push-constant; subtract; set-var", {0x7D, 0x24, 0xC1, 0xA6}, 0, true, kDecVarConstOpSet, 4, 4},
      {"get-var; push-constant 0; div; set-var: the division left alone", {0x7D, 0x20, 0xC7, 0x00, 0x09, 0xA6}, 0,
       true, kDecSingle, 1, 1},
      {"push-literal; get-var; aref; set-aref; pop", {0x1A, 0x7E, 0xC2, 0xC3, 0x00}, 0, true, kDecLiteralElementStore,
       5, 5},
      {"the same without the pop: the read", {0x1A, 0x7E, 0xC2, 0xC3, 0x01}, 0, true, kDecLiteralGetVarAref, 3, 3},
      {"an element store of 13 bytes", {0x1F, 0x00, 0x20, 0x7F, 0x00, 0x21, 0xC7, 0x00, 0x02, 0xC7, 0x00, 0x03, 0x00},
       16, true, kDecLiteralElementStore, 5, 13},
      {"the same ending the binary", {0x1F, 0x00, 0x20, 0x7F, 0x00, 0x21, 0xC7, 0x00, 0x02, 0xC7, 0x00, 0x03, 0x00}, 0,
       true, kDecLiteralElementStore, 5, 13},
      {"an element store of 11 bytes", {0x1F, 0x00, 0x20, 0x7F, 0x00, 0x21, 0xC7, 0x00, 0x02, 0xC3, 0x00}, 16, true,
       kDecLiteralElementStore, 5, 11},
      {"get-var; get-var; push-constant; div", {0x7B, 0x7C, 0x27, 0x01, 0x90, 0xC7, 0x00, 0x09}, 0, true,
       kDecVarVarConstOp, 4, 8},
      {"get-var; get-var; aref; dup; set-var", {0x7B, 0x7C, 0xC2, 0x01, 0xA6}, 0, true, kDecGetVarGetVarArefSet, 5, 5},
      {"get-var; get-var; aref; dup; set-aref: the read", {0x7B, 0x7C, 0xC2, 0x01, 0xC3}, 0, true,
       kDecGetVarGetVarAref, 3, 3},
      {"class-of; dup; set-var", {0xC7, 0x00, 0x18, 0x01, 0xA7, 0x00, 0x08}, 0, true, kDecClassDupSet, 3, 7},
      {"get-var; set-var", {0x7B, 0xA6}, 0, true, kDecGetVarSet, 2, 2},
      {"push-constant -1; set-var", {0x27, 0xFF, 0xFC, 0xA6}, 0, true, kDecConstSet, 2, 4},
      {"push-constant; get-var; branch", {0x27, 0xFF, 0xFC, 0x7E, 0x5F, 0x01, 0x66}, 0x800, true, kDecConstVarBranch, 3, 7},
      {"push-constant; get-var; branch-if-true: the push alone", {0x24, 0x7E, 0x60}, 0, true, kDecSingle, 1, 1},
      {"push-constant 0; branch-if-loop-not-done", {0x20, 0xBF, 0x00, 0x55}, 0x800, true, kDecConstLoopTest, 2, 4},
      {"get-var; branch-if-loop-not-done", {0x7F, 0x00, 0x0F, 0xBD}, 0x800, true, kDecVarLoopTest, 2, 4},
      {"get-var; branch-if-false", {0x7F, 0x00, 0x0B, 0x6F, 0x04, 0x9A}, 0x800, true, kDecVarBranch, 2, 6},
      {"get-var; branch-if-true", {0x7C, 0x65}, 0x800, true, kDecVarBranch, 2, 2},
      {"get-var; branch: the read alone", {0x7C, 0x5D}, 0, true, kDecSingle, 1, 1},
      {"push-literal; call", {0x1A, 0x29}, 0, true, kDecLiteralCall, 2, 2},
      {"push-literal (long); send", {0x1F, 0x00, 0x09, 0x38}, 0, true, kDecLiteralSend, 2, 4},
      {"push-literal; invoke: the push alone", {0x1A, 0x30}, 0, true, kDecSingle, 1, 1},
      {"get-var; get-var; push-literal; get-var; aref; set-aref; pop",
       {0x7D, 0x7E, 0x1A, 0x7F, 0x00, 0x0E, 0xC2, 0xC3, 0x00}, 16, true, kDecVarsElementStore, 7, 9},
      {"the same of 15 bytes",
       {0x7D, 0x7E, 0x1F, 0x00, 0x20, 0x7F, 0x00, 0x0E, 0xC7, 0x00, 0x02, 0xC7, 0x00, 0x03, 0x00}, 16, true,
       kDecVarsElementStore, 7, 15},
      {"the same of 19 bytes: more than two words, the two reads",
       {0x7F, 0x00, 0x09, 0x7F, 0x00, 0x0A, 0x1F, 0x00, 0x20, 0x7F, 0x00, 0x0E, 0xC7, 0x00, 0x02, 0xC7, 0x00, 0x03, 0x00},
       32, true, kDecGetVarGetVar, 2, 6},
      {"class-of; dup; set-var; push-literal; equals; branch-if-false",
       {0xC7, 0x00, 0x18, 0x01, 0xA6, 0x1A, 0xC4, 0x6F, 0x01, 0x00}, 0x800, true, kDecClassSetEqualsBranch, 6, 10},
      {"... branch-if-true: class-of; dup; set-var", {0xC7, 0x00, 0x18, 0x01, 0xA6, 0x1A, 0xC4, 0x67, 0x01, 0x00}, 16,
       true, kDecClassDupSet, 3, 5},
      {"get-var; get-var; push-constant; add; push-literal (long); get-var; aref; set-aref; pop",
       {0x7D, 0x7E, 0x24, 0xC0, 0x1F, 0x00, 0x21, 0x7B, 0xC2, 0xC3, 0x00}, 16, true, kDecVarsOffsetElementStore, 9, 11},
      {"... with subtract: the first four", {0x7D, 0x7E, 0x24, 0xC1, 0x1F, 0x00, 0x21, 0x7B, 0xC2, 0xC3, 0x00}, 16, true,
       kDecVarVarConstOp, 4, 4},
      {"add; set-path 1", {0xC0, 0x99}, 0, true, kDecOpSetPath, 2, 2},
      {"bit-or; set-path: not an op of a sequence", {0xC7, 0x00, 0x0F, 0x98}, 0, true, kDecSingle, 1, 3},
      // get-var 5; push-literal 1; get-var 5; push-literal 1; get-path 0;
      // get-var 5; push-literal 2; get-path 0; add; set-path 0
      {"x.a := x.b + x.c", {0x7D, 0x19, 0x7D, 0x19, 0x90, 0x7D, 0x1A, 0x90, 0xC0, 0x98}, 16, true,
       kDecPathsOpSetPath, 10, 10},
      {"... with a long literal and get-path 1", {0x7D, 0x1F, 0x01, 0x00, 0x7D, 0x19, 0x91, 0x7D, 0x1A, 0x90, 0xC0, 0x98},
       16, true, kDecPathsOpSetPath, 10, 12},
      {"... at the very end of the binary: still whole", {0x7D, 0x19, 0x7D, 0x19, 0x90, 0x7D, 0x1A, 0x90, 0xC0, 0x98}, 0,
       true, kDecPathsOpSetPath, 10, 10},
      {"... set-path 1: the two pushes", {0x7D, 0x19, 0x7D, 0x19, 0x90, 0x7D, 0x1A, 0x90, 0xC0, 0x99}, 16, true,
       kDecGetVarLiteral, 2, 2},
      {"... another frame read: the two pushes", {0x7D, 0x19, 0x7D, 0x19, 0x90, 0x7E, 0x1A, 0x90, 0xC0, 0x98}, 16, true,
       kDecGetVarLiteral, 2, 2},
      {"... bit-or: the two pushes", {0x7D, 0x19, 0x7D, 0x19, 0x90, 0x7D, 0x1A, 0x90, 0xC7, 0x00, 0x0F, 0x98}, 16, true,
       kDecGetVarLiteral, 2, 2},
      // get-var 5; get-var 6; push-constant 7; multiply; add; push-constant 3; div; set-var 5
      {"z := x + y * 7 div 3", {0x7D, 0x7E, 0x27, 0x00, 0x1C, 0xC7, 0x00, 0x07, 0xC0, 0x27, 0x00, 0x0C, 0xC7, 0x00,
                                0x09, 0xA5}, 16, true, kDecVarVarExprSet, 8, 16},
      {"... with div as the inner op: the first four",
       {0x7D, 0x7E, 0x27, 0x00, 0x1C, 0xC7, 0x00, 0x09, 0xC0, 0x27, 0x00, 0x0C, 0xC7, 0x00, 0x09, 0xA5}, 16, true,
       kDecVarVarConstOp, 4, 8},
      {"... stored in local 0x100: the first four",
       {0x7D, 0x7E, 0x24, 0xC7, 0x00, 0x07, 0xC0, 0x24, 0xC7, 0x00, 0x09, 0xA7, 0x01, 0x00}, 16, true,
       kDecVarVarConstOp, 4, 6},
      {"... a literal at the end: the first four", {0x7D, 0x7E, 0x24, 0xC7, 0x00, 0x07, 0xC0, 0x18, 0xC1, 0xA5}, 16,
       true, kDecVarVarConstOp, 4, 6},
      {"get-var; iter-next; get-var; iter-done; branch-if-false", {0x7E, 0x05, 0x7E, 0x06, 0x6F, 0x00, 0x07}, 0, true,
       kDecIterStep, 5, 7},
      {"... branching past the end: the read alone", {0x7E, 0x05, 0x7E, 0x06, 0x6F, 0x00, 0x0B}, 0, true, kDecSingle,
       1, 1},
      {"... of two locals: the read alone", {0x7E, 0x05, 0x7D, 0x06, 0x6F, 0x00, 0x0B}, 0, true, kDecSingle, 1, 1},
      {"... branch-if-true: the read alone", {0x7E, 0x05, 0x7E, 0x06, 0x67, 0x00, 0x0B}, 0, true, kDecSingle, 1, 1},
      {"get-var; push-constant; aref; set-var (long)", {0x7E, 0x24, 0xC2, 0xA7, 0x00, 0x09}, 0, true,
       kDecVarConstArefSet, 4, 6},
      {"get-var; push-literal; aref; set-var: the two pushes", {0x7E, 0x19, 0xC2, 0xA5}, 0, true, kDecGetVarLiteral,
       2, 2},
      {"get-var; get-var; add; set-var", {0x7C, 0x7D, 0xC0, 0xA4}, 0, true, kDecVarVarOpSet, 4, 4},
      {"get-var; get-var; add; push-literal", {0x7C, 0x7D, 0xC0, 0x19}, 0, true, kDecVarVarOp, 3, 3},
      {"get-var (long); get-var; div; set-var (long), at the very end: all four",
       {0x7F, 0x00, 0x20, 0x7D, 0xC7, 0x00, 0x09, 0xA7, 0x00, 0x0C}, 0, true, kDecVarVarOpSet, 4, 10},
      {"get-var; get-var; bit-and: the two reads", {0x7C, 0x7D, 0xC7, 0x00, 0x0E}, 0, true, kDecGetVarGetVar, 2, 2},
      {"get-var; get-var; add-array-slot; pop", {0x7F, 0x00, 0x07, 0x7D, 0xC7, 0x00, 0x15, 0x00}, 0, true,
       kDecVarVarAddSlot, 4, 8},
      {"get-var; get-var; add-array-slot; dup: the two reads", {0x7F, 0x00, 0x07, 0x7D, 0xC7, 0x00, 0x15, 0x01}, 0,
       true, kDecGetVarGetVar, 2, 4},
      {"a long operand past the end", {0x7F, 0x00}, 0, true, kDecPlain, 0, 0},
      {"an invalid opcode", {0x08}, 0, true, kDecPlain, 0, 0},
      {"a long simple instruction", {0x07, 0x00, 0x02}, 0, true, kDecPlain, 0, 0},
      {"a freq-func beyond the table", {0xC7, 0x00, 0x40}, 0, true, kDecPlain, 0, 0},
  };
  // The checks are EXPECTs, so a row that fails does not hide the rows after it.
  for (const Case& c : cases) {
    Code code(c.bytes, c.padTo);
    DecodedEntry d;
    // The entry decoded is always the one at offset 0. The size passed is the padded one, since
    // the decoder compares both the operands and the branch targets with it.
    DecodeEntry(code.bytes, code.size, 0, c.fuse, labels, &d);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.steps, c.steps) << c.what;
    EXPECT_EQ(d.k, c.k) << c.what;
  }
}

// Checks what a decoded entry carries, not just its kind. The kind is asserted first each time,
// because the same fields hold different things in different sequences and the checks after it
// would mean nothing for another one. The column of a handler is the length of the whole sequence
// in bytes, so long and short encodings of one sequence have different labels.
TEST(Decoded, OperandsOfASequence) {
  DecodedLabels labels = TestLabels();
  // The bytes add up to 1 + 1 + 3 + 3 = 8, the column checked below. The size is 12, equal to the
  // branch target: a branch to the very end is still taken into the sequence.
  Code code({0x24, 0xB6, 0x27, 0x01, 0x00, 0xBF, 0x00, 0x0C}, 0x0C);  // limit: push-constant 0x100
  DecodedEntry d;
  DecodeEntry(code.bytes, code.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecLoopEndConst);
  EXPECT_EQ(d.handler, labels.kinds[kDecLoopEndConst][8]);
  EXPECT_EQ(d.v, 4);       // the increment, Ref of 1
  EXPECT_EQ(d.b, 6);       // incr-var 6
  EXPECT_EQ(d.c, 0x100);   // the limit's raw operand
  EXPECT_EQ(d.t, 0x0C);    // the branch target
  EXPECT_EQ(d.k, 8);
  // get-var 5; push-constant 100; div; set-var 12: the division as a product
  Code divide({0x7D, 0x27, 0x01, 0x90, 0xC7, 0x00, 0x09, 0xA7, 0x00, 0x0C}, 16);
  DecodeEntry(divide.bytes, divide.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecVarConstOpSet);
  // The row is the one for division by a constant and not the plain division, since the divisor,
  // 0x190 / 4 = 100, is positive. The column is 1 + 3 + 3 + 3 = 10.
  EXPECT_EQ(d.handler, labels.varConstOpSet[kDopDivConst][10]);
  EXPECT_EQ(d.b, 5);
  EXPECT_EQ(d.c, 12);
  // push-literal 0x20; get-var 0x21; aref; set-aref; pop
  Code store({0x1F, 0x00, 0x20, 0x7F, 0x00, 0x21, 0xC2, 0xC3, 0x00}, 16);
  DecodeEntry(store.bytes, store.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecLiteralElementStore);
  // Here 3 + 3 + 1 + 1 + 1 = 9 bytes: the two pushes are long and the other three instructions
  // short.
  EXPECT_EQ(d.handler, labels.kinds[kDecLiteralElementStore][9]);
  EXPECT_EQ(d.b, 0x20);
  EXPECT_EQ(d.c, 0x21);
  // class-of; push-literal 3; not-equals; branch-if-false 0x40
  Code test({0xC7, 0x00, 0x18, 0x1B, 0xC6, 0x6F, 0x00, 0x40}, 0x40);
  DecodeEntry(test.bytes, test.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecClassEqualsBranch);
  // Equals and not-equals share the kind, so the op is what tells the handler which way to test.
  EXPECT_EQ(d.op, kDopNotEquals);
  EXPECT_EQ(d.c, 3);
  EXPECT_EQ(d.t, 0x40);
  // push-constant -1; get-var 6; branch 0x166
  Code enter({0x27, 0xFF, 0xFC, 0x7E, 0x5F, 0x01, 0x66}, 0x166);
  DecodeEntry(enter.bytes, enter.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecConstVarBranch);
  // The operand 0xFFFC must be sign-extended: 65532 - 65536 = -4. Taken as unsigned it would be a
  // large positive constant.
  EXPECT_EQ(d.v, -4);  // the Ref of -1
  EXPECT_EQ(d.b, 6);
  EXPECT_EQ(d.t, 0x166);
  // get-var 5; get-var 6; push-constant -2; add; push-literal 0x21; get-var 3; aref; set-aref; pop
  Code offset({0x7D, 0x7E, 0x27, 0xFF, 0xF8, 0xC0, 0x1F, 0x00, 0x21, 0x7B, 0xC2, 0xC3, 0x00}, 16);
  DecodeEntry(offset.bytes, offset.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecVarsOffsetElementStore);
  // The two long pushes and the long constant give 1 + 1 + 3 + 1 + 3 + 1 + 1 + 1 + 1 = 13 bytes.
  EXPECT_EQ(d.handler, labels.kinds[kDecVarsOffsetElementStore][13]);
  // The same statement with the literal in one byte, 11 bytes in all. It must give the same kind
  // as the longer form, and its operands are the ones checked.
  Code offsetShort({0x7D, 0x7E, 0x27, 0xFF, 0xF8, 0xC0, 0x1A, 0x7B, 0xC2, 0xC3, 0x00}, 16);
  DecodeEntry(offsetShort.bytes, offsetShort.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecVarsOffsetElementStore);
  EXPECT_EQ(d.b, 5);
  EXPECT_EQ(d.c, 6);
  // The constant is kept in 16 bits, so it is read back through a signed cast: 0xFFF8 is 65528,
  // less 65536 is -8.
  EXPECT_EQ(int16_t(d.t), -8);  // the Ref of -2
  // Two operands share one field: the literal 2 in the low half and the index local 3 in the high
  // half, together 0x30002.
  EXPECT_EQ(d.v, 2 | (3 << 16));
  // get-var 0x21; push-literal 3; get-var 0x21; push-literal 1; get-path 0; get-var 0x21; push-literal 2;
  // get-path 0; multiply; set-path 0: 16 bytes
  Code statement({0x7F, 0x00, 0x21, 0x1B, 0x7F, 0x00, 0x21, 0x19, 0x90, 0x7F, 0x00, 0x21, 0x1A, 0x90, 0xC7, 0x98}, 16);
  DecodeEntry(statement.bytes, statement.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecGetVarLiteral);  // 0xC7 0x98 is no multiply
  // With multiply written properly, as 0xC7 0x00 0x07, the statement takes 4 + 5 + 5 + 3 + 1 = 18
  // bytes. The binary is padded to 32, so it is the length of the sequence that rules it out and
  // not the end of the binary.
  Code product({0x7F, 0x00, 0x21, 0x1B, 0x7F, 0x00, 0x21, 0x19, 0x90, 0x7F, 0x00, 0x21, 0x1A, 0x90, 0xC7, 0x00, 0x07,
                0x98},
               32);
  DecodeEntry(product.bytes, product.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecGetVarLiteral);  // 18 bytes: more than two words
  // At 12 bytes this one is short enough, so the fallback to the two pushes comes from the
  // differing frames alone.
  Code sum({0x7F, 0x00, 0x21, 0x1B, 0x7D, 0x19, 0x90, 0x7D, 0x1A, 0x90, 0xC0, 0x98}, 16);
  DecodeEntry(sum.bytes, sum.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecGetVarLiteral);  // the reads of another frame (5, not 0x21)
  // The same frame in all three places and a one-byte subtract: 4 + 5 + 5 + 1 + 1 = 16 bytes,
  // exactly the two words a sequence may span. One byte more would be refused, as product is
  // above.
  Code sum2({0x7F, 0x00, 0x21, 0x1B, 0x7F, 0x00, 0x21, 0x19, 0x90, 0x7F, 0x00, 0x21, 0x1A, 0x90, 0xC1, 0x98}, 16);
  DecodeEntry(sum2.bytes, sum2.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecPathsOpSetPath);
  EXPECT_EQ(d.handler, labels.pathsOpSetPath[kDopSubtract][16]);
  EXPECT_EQ(d.op, kDopSubtract);
  EXPECT_EQ(d.b, 0x21);  // the frame
  EXPECT_EQ(d.c, 3);     // the name stored
  EXPECT_EQ(d.t, 1);     // the names read
  EXPECT_EQ(d.v, 2);
  // get-var 5; get-var 0xF0; push-constant -2; subtract; multiply; push-constant 100; div; set-var 4
  Code expr({0x7D, 0x7F, 0x00, 0xF0, 0x27, 0xFF, 0xF8, 0xC1, 0xC7, 0x00, 0x07, 0x27, 0x01, 0x90, 0xC7, 0x00, 0x09, 0xA4},
            32);
  DecodeEntry(expr.bytes, expr.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecVarVarConstOp);  // 18 bytes: more than two words, the first four
  // Dividing by 1 instead of 100 makes the second constant a one-byte push, which brings the 18
  // bytes of expr down to 16, the most that fits.
  Code expr2({0x7D, 0x7F, 0x00, 0xF0, 0x27, 0xFF, 0xF8, 0xC1, 0xC7, 0x00, 0x07, 0x24, 0xC7, 0x00, 0x09, 0xA4}, 16);
  DecodeEntry(expr2.bytes, expr2.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecVarVarExprSet);
  EXPECT_EQ(d.handler, labels.varVarExprSet[kDopDivConst][16]);
  // The source local and the target local are packed in one byte each: 5 + 4 * 256 = 0x405. A
  // local from 0x100 up has no room there, which is why the row of the table above that stores in
  // local 0x100 gets the first four instructions only.
  EXPECT_EQ(d.b, 5 | (4 << 8));  // x and z
  EXPECT_EQ(d.c, 0xF0);          // y
  EXPECT_EQ(int16_t(d.t), -8);   // the Ref of -2
  // The inner op is in the low four bits and the outer one in the next four. The third op, the
  // division, is not here: it is the row of the handler's table.
  EXPECT_EQ(d.op, kDopSubtract | (kDopMultiply << 4));
  // With a divisor of 1 the factor is 1 << 29 and the shift 29, which cancel out, so the quotient
  // is the dividend itself.
  EXPECT_EQ(d.v, 1 << 29);  // the inverse of 1
  EXPECT_EQ(d.shift, 29);
  // get-var 6; iter-next; get-var 6; iter-done; branch-if-false 0x10B
  Code step({0x7E, 0x05, 0x7E, 0x06, 0x6F, 0x01, 0x0B}, 0x10B);
  // The target 0x10B equals the padded size, so the branch is just within bounds; the length is 1
  // + 1 + 1 + 1 + 3 = 7 bytes.
  DecodeEntry(step.bytes, step.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecIterStep);
  EXPECT_EQ(d.handler, labels.kinds[kDecIterStep][7]);
  EXPECT_EQ(d.b, 6);
  EXPECT_EQ(d.t, 0x10B);
  // get-var 6; push-constant 1; aref; set-var 9
  Code element({0x7E, 0x24, 0xC2, 0xA7, 0x00, 0x09}, 16);
  DecodeEntry(element.bytes, element.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecVarConstArefSet);
  EXPECT_EQ(d.b, 6);
  EXPECT_EQ(d.c, 9);
  EXPECT_EQ(d.v, 4);  // the Ref of 1
  // get-var 0x20; get-var 5; subtract; set-var 4  /  the same with a push-literal after the subtract
  Code opSet({0x7F, 0x00, 0x20, 0x7D, 0xC1, 0xA4}, 16);
  DecodeEntry(opSet.bytes, opSet.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecVarVarOpSet);
  EXPECT_EQ(d.handler, labels.varVarOpSet[kDopSubtract][6]);
  EXPECT_EQ(d.b, 0x20);
  EXPECT_EQ(d.c, 5);
  EXPECT_EQ(d.t, 4);
  // The byte 0x1C after the subtract is a push-literal and no set-var, so the sequence ends before
  // it, at 3 + 1 + 1 = 5 bytes.
  Code op({0x7F, 0x00, 0x20, 0x7D, 0xC1, 0x1C}, 16);
  DecodeEntry(op.bytes, op.size, 0, true, labels, &d);
  ASSERT_EQ(d.kind, kDecVarVarOp);
  EXPECT_EQ(d.handler, labels.varVarOp[kDopSubtract][5]);
  // An instruction with a long operand on its own, ending exactly at the end of the binary. Its
  // label is found by the opcode without the three operand bits, 0x7F >> 3 = 15, and the operand
  // is read high byte first.
  Code single({0x7F, 0x12, 0x34});
  DecodeEntry(single.bytes, single.size, 0, true, labels, &d);
  EXPECT_EQ(d.handler, labels.ops3[15]);
  EXPECT_EQ(d.b, 0x1234);
}

// The lookup goes by the pair of address and size, so bytes outside the heap serve as well as a
// binary. The counters are globals that other tests also move, so they are compared with values
// read here and not with fixed numbers.
TEST(Decoded, FormsByAddressAndSize) {
  static uint8_t fake[4];
  const uint8_t* a = fake;
  const uint8_t* b = fake + 1;
  uint32_t made = DecodedFormsMade;
  DecodedEntry* fa = DecodedFormFor(a, 100);
  EXPECT_EQ(DecodedFormFor(a, 100), fa);
  EXPECT_NE(DecodedFormFor(a, 101), fa);  // another size, another form
  DecodedEntry* fb = DecodedFormFor(b, 100);
  // Making the form of b must leave that of a where it was: as long as the area is not reset, a
  // pointer to a form stays good.
  EXPECT_EQ(DecodedFormFor(a, 100), fa);
  EXPECT_EQ(DecodedFormFor(b, 100), fb);
  // Three forms were made, for a with 100, a with 101 and b with 100. The repeated lookups found
  // theirs and added nothing.
  EXPECT_EQ(DecodedFormsMade, made + 3);
  // a new form starts undecoded
  for (int i = 0; i < 100; i++) EXPECT_EQ(fb[i].handler, DecodedUndecodedLabel);
  // A form has an entry beyond its last byte, so control that runs to the end of the code, or
  // branches there, meets a handler of its own and does not read another form's entries.
  EXPECT_EQ(fb[100].handler, DecodedOutsideLabel);  // past the end
  // the area holds two of the longest forms; a third drops everything
  uint32_t resets = DecodedAreaResets;
  // Three addresses, so three separate forms of 0x20000 bytes. After the third one the pointers fa
  // and fb are no longer to be used, as their forms are gone.
  static uint8_t big[3];
  DecodedFormFor(big, 0x20000);
  DecodedFormFor(big + 1, 0x20000);
  DecodedFormFor(big + 2, 0x20000);
  EXPECT_EQ(DecodedAreaResets, resets + 1);
  // Read again, because the long forms were counted too. The form of a existed before the reset,
  // so one more being made shows that it was dropped.
  made = DecodedFormsMade;
  DecodedFormFor(a, 100);
  EXPECT_EQ(DecodedFormsMade, made + 1);  // made again
}

// A form made for a binary of the heap marks it; writing into it or
// resizing it drops every form (a new epoch, a new layout stamp, the next
// lookup makes the form again), and so does a move of objects. A binary
// without the mark drops nothing.
TEST(Decoded, MarkedBinariesDropTheForms) {
  // Each writer is run first on the binary without a form and then on the one with it, so the same
  // operation shows both that nothing is dropped needlessly and that nothing stale is kept. Both
  // binaries stay on the stack, marked below plain, and are read back from there after anything
  // that may move them.
  StartMachine();
  Ref marked = NewBinary(40, 0x24), plain = NewBinary(40, 0x24);
  PushRef(marked);
  PushRef(plain);
  // Works out the address of the code anew at each call, because forms are found by address and an
  // address kept across a write or a collection may be out of date.
  auto code = [](Ref r) { return ObjectPayload(RefToObject(r)); };
  DecodedFormFor(code(marked), 40);
  EXPECT_TRUE(RefToObject(marked)->reserved & kDecodedFormBit);
  EXPECT_FALSE(RefToObject(plain)->reserved & kDecodedFormBit);
  struct Writer {
    const char* what;
    void (*write)(Ref target);
  } writers[] = {
      {"StuffByte", [](Ref t) {
         // The arguments are the binary, the offset 3 and the new byte 7.
         IgfnPar[0] = t;
         IgfnPar[1] = IntegerToRef(3);
         IgfnPar[2] = IntegerToRef(7);
         IgfnStuffByte();
       }},
      {"a resize", [](Ref t) { ResizeObject(RefToObject(t), 40); }},
      {"a growth in place", [](Ref t) { GrowInPlace(RefToObject(t), 41); }},
      {"a collection", [](Ref) { GCEntryPoint(); }},
  };
  for (const Writer& w : writers) {
    marked = RefStack[RefSP - 1];
    plain = RefStack[RefSP];
    // (a collection moves nothing here, and drops the forms all the same)
    DecodedEntry* form = DecodedFormFor(code(marked), GetObjectSize(RefToObject(marked)));
    // Taken after the lookup above, which may itself make a form, so that later differences come
    // from the writes alone.
    uint32_t epoch = DecodedEpoch, made = DecodedFormsMade;
    uint64_t stamp = LayoutStamp;
    // A mark that a fresh form cannot have: if entry 0 still held it at the end of the turn, the
    // old form would have survived the write.
    form[0].handler = Marks;  // as if decoded
    // the unmarked binary written: nothing dropped
    w.write(plain);
    // A collection drops the forms whichever binary it is called with, so for it the check that
    // nothing was dropped does not apply.
    if (std::string(w.what) != "a collection") {
      EXPECT_EQ(DecodedEpoch, epoch) << w.what;
      EXPECT_EQ(DecodedFormFor(code(RefStack[RefSP - 1]), GetObjectSize(RefToObject(RefStack[RefSP - 1]))), form)
          << w.what;
    }
    marked = RefStack[RefSP - 1];
    w.write(marked);
    marked = RefStack[RefSP - 1];
    EXPECT_NE(DecodedEpoch, epoch) << w.what;
    EXPECT_NE(LayoutStamp, stamp) << w.what;
    // The size is asked of the object and not written as 40, because one of the writers grows the
    // binary, and a lookup with another size would make a new form even if the old one had not
    // been dropped.
    DecodedEntry* again = DecodedFormFor(code(marked), GetObjectSize(RefToObject(marked)));
    EXPECT_GT(DecodedFormsMade, made) << w.what;
    EXPECT_EQ(again[0].handler, DecodedUndecodedLabel) << w.what;
  }
}

// A resize that moves the objects after it moves a decoded binary among
// them: every form is dropped (another binary may come to lie at the old
// address).
TEST(Decoded, MovesDropTheForms) {
  StartMachine(1 << 16, true, false);
  // The order matters: before is made first, so that marked lies after it and has to move when
  // before grows from 8 to 64 bytes.
  Ref before = NewBinary(8, 0), marked = NewBinary(40, 0x24);
  PushRef(before);
  PushRef(marked);
  // Kept only to be compared with the new address; after the resize it is no longer the address of
  // the code.
  const uint8_t* code = ObjectPayload(RefToObject(marked));
  DecodedFormFor(code, 40);
  uint32_t epoch = DecodedEpoch;
  // The object resized has no form of its own, so if the forms are dropped it is because of the
  // move and not because a marked binary was resized.
  ResizeObject(RefToObject(before), 64);
  // An ASSERT, since without a move the check of the epoch would say nothing about moves.
  ASSERT_NE(ObjectPayload(RefToObject(RefStack[RefSP])), code);  // it moved
  EXPECT_NE(DecodedEpoch, epoch);
}

// A div by a positive constant is decoded as a product by its inverse,
// which truncates as the divider does for every 30-bit integer and every
// divisor a push-constant can give.
TEST(Decoded, DivisionByAConstant) {
  DecodedLabels labels = TestLabels();
  Code code({0x27, 0x00, 0x0C, 0xC7, 0x00, 0x09});  // push-constant 3; div
  DecodedEntry d;
  DecodeEntry(code.bytes, code.size, 0, true, labels, &d);
  EXPECT_EQ(d.kind, kDecConstOp);
  EXPECT_EQ(d.op, kDopDivConst);
  EXPECT_EQ(d.handler, labels.constOp[kDopDivConst][6]);
  // 0xFFF4 is -12, the Ref of -3. A negative divisor gets no inverse: the op stays the plain
  // division and the constant is kept as it is.
  Code negative({0x27, 0xFF, 0xF4, 0xC7, 0x00, 0x09});  // push-constant -3; div: the divider
  DecodeEntry(negative.bytes, negative.size, 0, true, labels, &d);
  EXPECT_EQ(d.op, kDopDiv);
  EXPECT_EQ(d.v, -12);
  // The range of an integer in a Ref, which gives two of its 32 bits to the tag: -536870912 to
  // 536870911.
  const int32_t kMin = -(1 << 29), kMax = (1 << 29) - 1;
  std::vector<int32_t> ns = {0, 1, -1, 2, -2, kMax, kMin, kMax - 1, kMin + 1, 8191, -8191, 8192, 123456789, -123456789};
  // A fixed seed, so the numbers are the same on every run and a failure can be repeated. The
  // arithmetic is unsigned and wraps by definition.
  uint32_t x = 12345;
  for (int i = 0; i < 64; i++) {
    x = x * 1103515245u + 12345u;
    // x >> 2 lies in 0 to 2^30 - 1; less 2^29 it covers exactly kMin to kMax.
    ns.push_back(int32_t(x >> 2) - (1 << 29));
  }
  // The largest divisor comes from the largest positive operand with a clear tag, 0x7FFC / 4 =
  // 8191. Zero is left out, as a division by it is never turned into a product.
  for (int32_t k = 1; k <= 8191; k++) {
    uint32_t m, s;
    DivisorInverse(k, &m, &s);
    for (int32_t n : ns) {
      // An inexact inverse fails first where the quotient changes, so besides n the multiple of k
      // next to it towards zero and both its neighbours are tried. For n = 8192 and k = 3 these
      // are 8190, 8189 and 8191, with the quotients 2730, 2729 and 2730.
      for (int32_t t : {n, n / k * k, n / k * k - 1, n / k * k + 1}) {
        // The neighbours can leave the 30-bit range, as kMin - 1 does for k = 1, and the inverse
        // has to hold only within it.
        if (t < kMin || t > kMax) continue;
        // The / of C++ truncates towards zero, so negative dividends are checked for that as well:
        // -8191 by 3 must give -2730 and not -2731. It is an ASSERT because there are some 2.5
        // million checks, and one bad inverse could otherwise flood the output.
        ASSERT_EQ(DivByInverse(t, m, s), t / k) << t << " div " << k;
      }
    }
  }
}
