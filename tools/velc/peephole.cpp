// velc: branch improvements on finished bytecode (see peephole.h).
#include "tools/velc/peephole.h"

#include <algorithm>

#include "tools/pkgformat/pkgformat.h"

namespace velc {

namespace {

using namespace pkgformat;

// Shortens finished bytecode without changing its flow. ImproveBranches decodes the bytes into a
// list of Ins, turns branch offsets into list indexes, lets Improver rewrite the list until
// nothing changes, optionally renumbers slots through HotSlots, and encodes the live entries
// again. Entries are marked dead rather than erased, so indexes stay valid throughout. A live
// branch must always point at a live entry. Byte offsets are worked out only at the end, when
// lengths are final.
struct Ins {
  uint32_t pc = 0;
  uint8_t opcode = 0;
  // For a branch this is the target's byte offset in the old code; once target is set, the passes
  // and the encoder use target instead.
  uint16_t b = 0;
  uint32_t length = 1;
  int target = -1;  // branches: index of the instruction branched to
  bool dead = false;
  bool madeReturn = false;  // a branch rewritten as a return
  bool renumbered = false;  // a slot operand given its new number
  Loc loc;
};

bool IsBranch(uint8_t op) {
  return op == kOpBranch || op == kOpBranchIfTrue || op == kOpBranchIfFalse || op == kOpBranchIfLoopNotDone;
}

bool IsReturn(const Ins& i) { return i.opcode == kOpSimple && i.b == kSimpleReturn; }

// After it, the next instruction runs only if a branch goes there.
bool EndsPath(const Ins& i) { return i.opcode == kOpBranch || IsReturn(i); }

class Improver {
 public:
  explicit Improver(std::vector<Ins>& ins) : ins_(ins) {}

  // The passes feed each other: threading can leave a branch with nothing leading to it, and
  // removing that can make another branch point at its next live instruction. Hence all four
  // repeat until a whole round changes nothing.
  void Run() {
    // Every rewrite removes an instruction or shortens a path of branches,
    // so this ends; the bound only guards against a mistake here.
    for (int round = 0; round < 1000; ++round) {
      bool changed = Thread();
      changed |= Invert();
      changed |= DropBranchesToNext();
      changed |= DropUnreachable();
      if (!changed) return;
    }
  }

 private:
  int NextLive(int i) const {
    for (int j = i + 1; j < static_cast<int>(ins_.size()); ++j)
      if (!ins_[j].dead) return j;
    return -1;
  }

  std::vector<bool> Targets() const {
    std::vector<bool> t(ins_.size(), false);
    for (const Ins& i : ins_)
      if (!i.dead && IsBranch(i.opcode)) t[i.target] = true;
    return t;
  }

  // Removes instruction k; branches to it go to the instruction after it.
  void Kill(int k) {
    ins_[k].dead = true;
    int next = NextLive(k);
    for (Ins& i : ins_)
      if (!i.dead && IsBranch(i.opcode) && i.target == k) i.target = next;
  }

  bool Thread() {
    bool changed = false;
    for (Ins& i : ins_) {
      if (i.dead || !IsBranch(i.opcode)) continue;
      int t = i.target;
      // Follows a chain of plain branches to its final destination. A branch to itself stops the
      // walk, and the hop limit ends longer cycles.
      for (int hops = 0; hops < 64 && ins_[t].opcode == kOpBranch && ins_[t].target != t; ++hops)
        t = ins_[t].target;
      if (t != i.target) {
        i.target = t;
        changed = true;
      }
      // Only a plain branch can become a return; a conditional one must still be able to fall
      // through.
      if (i.opcode == kOpBranch && IsReturn(ins_[t])) {
        i.opcode = kOpSimple;
        i.b = kSimpleReturn;
        i.length = 1;
        i.target = -1;
        i.madeReturn = true;
        changed = true;
      }
    }
    return changed;
  }

  // Turns "if true go to A; go to B; A:" into "if false go to B; A:". The middle branch must not
  // be a target itself, since whoever jumps there still needs it.
  bool Invert() {
    bool changed = false;
    std::vector<bool> targets = Targets();
    for (int i = 0; i < static_cast<int>(ins_.size()); ++i) {
      Ins& test = ins_[i];
      if (test.dead || (test.opcode != kOpBranchIfTrue && test.opcode != kOpBranchIfFalse)) continue;
      int j = NextLive(i);
      if (j < 0 || ins_[j].opcode != kOpBranch || targets[j]) continue;
      int k = NextLive(j);
      if (k < 0 || test.target != k) continue;
      test.opcode = test.opcode == kOpBranchIfTrue ? kOpBranchIfFalse : kOpBranchIfTrue;
      test.target = ins_[j].target;
      ins_[j].dead = true;
      // The test no longer points at k, so k may have stopped being a target, which can allow a
      // later match in this same pass.
      targets = Targets();
      changed = true;
    }
    return changed;
  }

  bool DropBranchesToNext() {
    bool changed = false;
    for (int i = 0; i < static_cast<int>(ins_.size()); ++i) {
      if (ins_[i].dead || ins_[i].opcode != kOpBranch) continue;
      if (ins_[i].target != NextLive(i)) continue;
      Kill(i);
      changed = true;
    }
    return changed;
  }

  // Targets are taken once, before the scan, so code reached only from instructions removed here
  // survives until the next round.
  bool DropUnreachable() {
    bool changed = false;
    std::vector<bool> targets = Targets();
    bool reachable = true;
    for (size_t i = 0; i < ins_.size(); ++i) {
      if (ins_[i].dead) continue;
      if (targets[i]) reachable = true;
      if (!reachable) {
        ins_[i].dead = true;  // no branch comes here: nothing to redirect
        changed = true;
        continue;
      }
      if (EndsPath(ins_[i])) reachable = false;
    }
    return changed;
  }

  std::vector<Ins>& ins_;
};

bool UsesSlot(uint8_t op) { return op == kOpGetVar || op == kOpSetVar || op == kOpIncrVar; }

// The renumbering of SlotOrder for the live instructions `ins`.
std::vector<uint16_t> HotSlots(const std::vector<Ins>& ins, const SlotOrder& order) {
  constexpr uint16_t kShortSlots = 7;  // operands 0 to 6 fit in the first byte
  // Nothing to gain if all slots already fit, or if no movable slot starts in the short range.
  // Passing this also ensures more movable slots than short places, which the loop filling hot
  // relies on.
  if (order.first >= kShortSlots || order.count <= kShortSlots) return {};
  // Loop depth of each instruction: the branches back that pass over it.
  std::vector<int> depth(ins.size() + 1, 0);
  for (size_t k = 0; k < ins.size(); ++k) {
    const Ins& i = ins[k];
    if (i.dead || !IsBranch(i.opcode) || i.target > static_cast<int>(k)) continue;
    // Marks a range by its ends: a branch at index 9 back to 4 adds one at 4 and subtracts one at
    // 10, so the running sum below counts 4 to 9 as one level deeper.
    ++depth[i.target];
    --depth[k + 1];
  }
  std::vector<uint64_t> weight(order.count, 0);
  int d = 0;
  for (size_t k = 0; k < ins.size(); ++k) {
    d += depth[k];
    const Ins& i = ins[k];
    if (i.dead || !UsesSlot(i.opcode) || i.b >= order.count) continue;
    // Each loop level multiplies a use by 16, so one use inside a single loop weighs as much as 16
    // outside. The cap keeps the shift at 60 or less.
    weight[i.b] += uint64_t{1} << (4 * std::min(d, 15));
  }
  std::vector<uint16_t> movable;
  for (uint16_t s = order.first; s < order.count; ++s) movable.push_back(s);
  std::vector<uint16_t> byWeight = movable;
  std::stable_sort(byWeight.begin(), byWeight.end(),
                   [&](uint16_t a, uint16_t b) { return weight[a] > weight[b]; });
  // With first 2 and count 10, five places are free: the five heaviest slots get 2 to 6 and the
  // other three 7 to 9, each group in its old order.
  size_t places = kShortSlots - order.first;
  std::vector<bool> hot(order.count, false);
  for (size_t k = 0; k < places; ++k) hot[byWeight[k]] = true;
  std::vector<uint16_t> map(order.count);
  for (uint16_t s = 0; s < order.first; ++s) map[s] = s;
  uint16_t next = order.first;
  for (uint16_t s : movable)
    if (hot[s]) map[s] = next++;
  for (uint16_t s : movable)
    if (!hot[s]) map[s] = next++;
  for (uint16_t s = 0; s < order.count; ++s)
    if (map[s] != s) return map;
  return {};
}

}  // namespace

// Either pointer may be null. Every early return comes before the first write, so on input it
// cannot follow, code, positions and order are left as they were.
void ImproveBranches(std::vector<uint8_t>& code, std::vector<InstructionPos>* positions, SlotOrder* order) {
  std::vector<Ins> ins;
  std::vector<int> at(code.size() + 1, -1);
  Instruction d;
  for (uint32_t pc = 0; pc < code.size(); pc += d.length) {
    if (!DecodeInstruction(code, pc, d)) return;
    at[pc] = static_cast<int>(ins.size());
    Ins i;
    i.pc = pc;
    i.opcode = d.opcode;
    i.b = d.b;
    i.length = d.length;
    ins.push_back(i);
  }
  if (positions) {
    if (positions->size() != ins.size()) return;
    for (size_t k = 0; k < ins.size(); ++k) {
      if ((*positions)[k].pc != ins[k].pc) return;
      ins[k].loc = (*positions)[k].loc;
    }
  }
  for (Ins& i : ins) {
    if (!IsBranch(i.opcode)) continue;
    // An offset of -1 in at means the branch would land inside an instruction.
    if (i.length != 3 || i.b >= code.size() || at[i.b] < 0) return;
    i.target = at[i.b];
  }

  Improver(ins).Run();

  const std::vector<uint16_t>* map = nullptr;
  if (order) {
    order->map = HotSlots(ins, *order);
    if (!order->map.empty()) map = &order->map;
  }
  if (map) {
    for (Ins& i : ins) {
      if (i.dead || !UsesSlot(i.opcode) || i.b >= map->size()) continue;
      i.b = (*map)[i.b];
      i.length = EncodedLength(i.b);
      i.renumbered = true;
    }
  }

  // A dead entry gets the offset of the next live one. Branches have a fixed length of three
  // bytes, so these offsets do not depend on the targets written later.
  std::vector<uint32_t> newPc(ins.size(), 0);
  uint32_t pc = 0;
  for (size_t k = 0; k < ins.size(); ++k) {
    newPc[k] = pc;
    if (!ins[k].dead) pc += ins[k].length;
  }
  std::vector<uint8_t> out;
  out.reserve(pc);
  if (positions) positions->clear();
  for (const Ins& i : ins) {
    if (i.dead) continue;
    if (positions) positions->push_back({static_cast<uint32_t>(out.size()), i.loc});
    if (IsBranch(i.opcode)) {
      uint32_t t = newPc[i.target];
      out.push_back(static_cast<uint8_t>(i.opcode << 3 | 7));
      out.push_back(static_cast<uint8_t>(t >> 8));
      out.push_back(static_cast<uint8_t>(t));
    } else if (i.madeReturn) {
      EncodeInstruction(out, kOpSimple, kSimpleReturn);
    } else if (i.renumbered) {
      EncodeInstruction(out, i.opcode, i.b);
    } else {
      // Ins keeps only the opcode and b, so an untouched instruction is copied whole from the old
      // bytes, which is why code is replaced only after the loop.
      out.insert(out.end(), code.begin() + i.pc, code.begin() + i.pc + i.length);
    }
  }
  code = std::move(out);
}

}  // namespace velc
