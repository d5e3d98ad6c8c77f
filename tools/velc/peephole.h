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

// Rewrites `code` in place. Branches stay in the long form. Code whose
// branches do not all land on instructions is left as it is. When given,
// `positions` holds one entry per instruction of `code`, in order, and is
// rewritten to match the new code.
void ImproveBranches(std::vector<uint8_t>& code, std::vector<InstructionPos>* positions = nullptr);

}  // namespace velc
