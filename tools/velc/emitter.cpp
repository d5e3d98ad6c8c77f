// velc: instructions, labels and stack depth of one function.
#include "tools/velc/emitter.h"

namespace velc {

// Appends instructions to one function's bytecode while following stack depth and reachability.
// Emit and Branch write nothing on a dead path, so callers may go on generating there. Each
// written instruction passes through Track, which keeps the deepest point and the first overflow's
// position. Branches to labels not yet placed leave fixups, which Finish fills in after the last
// Bind.
void Emitter::Track(int delta) {
  depth_ += delta;
  if (depth_ > maxDepth_) maxDepth_ = depth_;
  if (depth_ > kRefStackSize && !overflowed_) {
    overflowed_ = true;
    overflowLoc_ = loc_;
  }
}

void Emitter::Emit(uint8_t opcode, uint16_t b, int delta) {
  if (!reachable_) return;
  positions_.push_back({static_cast<uint32_t>(code_.size()), loc_});
  pkgformat::EncodeInstruction(code_, opcode, b);
  Track(delta);
}

void Emitter::Return() {
  Simple(pkgformat::kSimpleReturn, 0);
  reachable_ = false;
}

void Emitter::Pop(int count) {
  for (int i = 0; i < count; ++i) Simple(pkgformat::kSimplePop, -1);
}

Emitter::Label Emitter::NewLabel() {
  labels_.emplace_back();
  return static_cast<Label>(labels_.size() - 1);
}

void Emitter::Branch(uint8_t opcode, Label label, int delta) {
  // A dead branch leaves no fixup, so it cannot make its label reachable.
  if (!reachable_) return;
  LabelInfo& l = labels_[label];
  // Always the long form: the target is rarely below 7 and a fixed length
  // keeps the offsets of everything after the branch known.
  positions_.push_back({static_cast<uint32_t>(code_.size()), loc_});
  // The low three bits 7 announce a 16-bit operand, high byte first: target 0x0123 is stored as 01
  // 23.
  code_.push_back(static_cast<uint8_t>(opcode << 3 | 7));
  uint32_t at = static_cast<uint32_t>(code_.size());
  code_.push_back(0);
  code_.push_back(0);
  if (l.pos >= 0) {
    code_[at] = static_cast<uint8_t>(l.pos >> 8);
    code_[at + 1] = static_cast<uint8_t>(l.pos);
  } else {
    l.fixups.push_back(at);
  }
  Track(delta);
  l.depth = depth_;
  if (opcode == pkgformat::kOpBranch) reachable_ = false;
}

void Emitter::Bind(Label label) {
  LabelInfo& l = labels_[label];
  l.pos = static_cast<int32_t>(code_.size());
  // Falling in from live code keeps the current depth; after dead code the depth comes from a
  // branch to this label.
  if (!reachable_ && !l.fixups.empty()) {
    reachable_ = true;
    depth_ = l.depth;
  }
}

void Emitter::BindLoopTarget(Label label, bool live, int depth) {
  LabelInfo& l = labels_[label];
  l.pos = static_cast<int32_t>(code_.size());
  // The backward branch is not written yet, so no fixup can show that the body is reachable; the
  // caller has to say.
  if (live) {
    reachable_ = true;
    depth_ = depth;
  }
}

bool Emitter::Finish() {
  for (const LabelInfo& l : labels_) {
    if (l.fixups.empty()) continue;
    if (l.pos < 0) return false;
    for (uint32_t at : l.fixups) {
      code_[at] = static_cast<uint8_t>(l.pos >> 8);
      code_[at + 1] = static_cast<uint8_t>(l.pos);
    }
  }
  return true;
}

}  // namespace velc
