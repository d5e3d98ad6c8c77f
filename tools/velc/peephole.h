// velc: branch improvements on the finished bytecode of one function.
//
// The code generator compiles each construct on its own, so a branch may
// land on another branch (a break at the end of an if, the exit of a
// loop nested in a loop), or skip over one. On the finished code:
//   - a branch to an unconditional branch goes to that branch's target;
//   - an unconditional branch to a return is a return;
//   - branch-if-true or branch-if-false over an unconditional branch, to
//     the instruction after it, becomes the opposite test to its target;
//   - an unconditional branch to the next instruction is dropped;
//   - what follows an unconditional branch or a return, up to the next
//     instruction that a branch reaches, is dropped.
// The stack depth at a branch and at its target is the same (Emitter), so
// each rewrite keeps the depth at every remaining instruction.
//
// Source positions follow the instructions: an instruction that stays keeps
// its own at its new pc (a test turned into the opposite test included), a
// branch rewritten as a return keeps the branch's, and dropped
// instructions take theirs with them.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/velc/emitter.h"

namespace velc {

// Which slots of the arg frame get the short operands. get-var, set-var
// and incr-var reach slots 0 to 6 with a one-byte instruction and any
// other slot with three bytes, which the machine decodes more slowly. When
// asked, the slots from `first` on (the locals and temporaries; the
// reserved slots and the arguments keep their places) are renumbered so
// that the ones used most get the short operands left: each use counts
// sixteen times more for each loop around it (a branch back over it). The
// hottest slots take those places in their own order, the others follow in
// theirs. `map` gets the new index of each slot (index: the old one), or
// stays empty when no slot moves.
struct SlotOrder {
  uint16_t first = 0;
  uint16_t count = 0;  // slots in the arg frame
  std::vector<uint16_t> map;
};

// Rewrites `code` in place. Branches stay in the long form. Code whose
// branches do not all land on instructions is left as it is. When given,
// `positions` holds one entry per instruction of `code`, in order, and is
// rewritten to match the new code; `order` asks for the slots to be
// renumbered as above.
void ImproveBranches(std::vector<uint8_t>& code, std::vector<InstructionPos>* positions = nullptr,
                     SlotOrder* order = nullptr);

}  // namespace velc
