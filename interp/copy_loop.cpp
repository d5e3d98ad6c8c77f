// The character copy loop run whole turns at a time (interp/copy_loop.h).
#include "interp/copy_loop.h"
#include "host/haiku.h"

bool RunCopyLoop(const uint8_t* code, uintptr_t len, uintptr_t pc, Ref* loc, uintptr_t nloc, const Ref* lits,
                 uintptr_t nlits, uintptr_t* resume) {
  CopyLoop copy;
  CopyRun run;
  if (!MatchCopyLoopAt(code, len, pc, nloc, &copy) || !PlanCopyRun(copy, loc, lits, nlits, &run)) return false;
  Ref j = loc[copy.index];
  if (!IsInteger(j)) return false;
  // The end of this turn: the step and the test.
  Ref next = j + copy.increment;
  loc[copy.index] = next;
  *resume = copy.exit;
  if (!CopyLoopGoesOn(copy, run, next)) return true;
  *resume = copy.start;
  CopyTurn turn;
  while (!InterruptRequested && PlanCopyTurn(copy, run, loc[copy.index], &turn)) {
    turn.unit[0] = uint8_t(turn.character >> 8);
    turn.unit[1] = uint8_t(turn.character);
    loc[copy.index] = turn.next;
    if (!turn.again) {
      *resume = copy.exit;
      break;
    }
  }
  return true;
}
