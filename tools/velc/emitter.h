// velc: the bytecode of one function as it is being written: instructions,
// branch labels, and the depth of the reference stack at every point.
//
// The depth is known statically: every instruction has a fixed effect,
// and a label is reached with the same depth from every branch. Code that
// cannot be reached (after a return, a break or an unconditional branch,
// up to the next label that is branched to) is not written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pkgformat/pkgformat.h"
#include "tools/velc/source.h"

namespace velc {

// The machine's reference stack holds 32 entries, shared by all active
// functions; a function that needs more by itself can never run.
constexpr int kRefStackSize = 32;
// Branch targets and the pc are 16-bit byte indices.
constexpr size_t kMaxCodeSize = 0xFFFF;

// Where an instruction came from: the position of the expression whose
// code it is.
struct InstructionPos {
  uint32_t pc = 0;
  Loc loc;
};

class Emitter {
 public:
  using Label = int;

  // One instruction with its effect on the stack depth.
  void Emit(uint8_t opcode, uint16_t b, int delta);
  void Simple(uint16_t which, int delta) { Emit(pkgformat::kOpSimple, which, delta); }
  void Return();           // ends the path: what follows is unreachable
  void Pop(int count = 1);

  Label NewLabel();
  // A branch of kind `opcode` (branch, branch-if-true, branch-if-false or
  // branch-if-loop-not-done) to `label`; `delta` is its effect.
  void Branch(uint8_t opcode, Label label, int delta);
  // Places the label here. A label nothing branches to leaves
  // unreachable code unreachable.
  void Bind(Label label);
  // Places the target of a backward branch (a loop's body): reachable
  // when `live`, with the given depth.
  void BindLoopTarget(Label label, bool live, int depth);

  bool reachable() const { return reachable_; }
  void SetUnreachable() { reachable_ = false; }
  int depth() const { return depth_; }
  void SetDepth(int d) { depth_ = d; }
  int maxDepth() const { return maxDepth_; }
  size_t size() const { return code_.size(); }

  // Where the stack first went beyond kRefStackSize, for the error.
  bool overflowed() const { return overflowed_; }
  Loc overflowLoc() const { return overflowLoc_; }
  void SetLoc(Loc loc) { loc_ = loc; }
  Loc loc() const { return loc_; }

  // Fills in the branch targets; false if a label was never placed.
  bool Finish();
  const std::vector<uint8_t>& code() const { return code_; }
  // One entry per instruction, in order: its pc and the position that was
  // current (SetLoc) when it was written.
  const std::vector<InstructionPos>& positions() const { return positions_; }

 private:
  struct LabelInfo {
    int32_t pos = -1;
    int depth = -1;
    std::vector<uint32_t> fixups;  // offsets of the 16-bit operands to fill in
  };
  void Track(int delta);

  std::vector<uint8_t> code_;
  std::vector<InstructionPos> positions_;
  std::vector<LabelInfo> labels_;
  int depth_ = 0;
  int maxDepth_ = 0;
  bool reachable_ = true;
  bool overflowed_ = false;
  Loc loc_;
  Loc overflowLoc_;
};

}  // namespace velc
