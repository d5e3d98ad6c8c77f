// The character copy loop run whole turns at a time (interp/copy_loop.h).
#include "interp/copy_loop.h"
#include "interp/decoded.h"
#include <cstdio>
#include <cstring>
#include "host/haiku.h"
#include "shell/fatal.h"

namespace {
constexpr uint32_t kMaxRemembered = 48;  // bytes of a turn and its loop end
struct RememberedMatch {
  const uint8_t* code;
  uintptr_t pc, len, nloc;
  uint32_t span;  // 0: empty
  uint32_t epoch;  // DecodedEpoch when remembered, if the binary had a form
  bool formed;     // it had: the bytes hold while the epoch does
  uint8_t bytes[kMaxRemembered];
  CopyLoop loop;
};
RememberedMatch Remembered[16];
// The size of the instructions binary whose bytes start at code.
inline uint32_t InstructionsSize(const uint8_t* code) {
  return GetObjectSize(reinterpret_cast<const ObjHeader*>(code - kHeaderSize));
}
inline RememberedMatch& RememberedAt(const uint8_t* code, uintptr_t pc) {
  return Remembered[(reinterpret_cast<uintptr_t>(code + pc) >> 1) & 15];
}

#ifdef VEL_LOOP_CHECK
bool SameLoop(const CopyLoop& a, const CopyLoop& b) {
  return a.dest == b.dest && (!a.hasOffset || a.offset == b.offset) && a.source == b.source && a.index == b.index &&
         a.hasOffset == b.hasOffset && a.increment == b.increment && a.limitOp == b.limitOp &&
         a.limitIndex == b.limitIndex && a.start == b.start && a.exit == b.exit && a.instructions == b.instructions;
}
#endif

// The remembered match for the store at pc, when its bytes are still there.
inline const CopyLoop* Remembering(const uint8_t* code, uintptr_t len, uintptr_t pc, uintptr_t nloc) {
  RememberedMatch& r = RememberedAt(code, pc);
  if (r.span == 0 || r.code != code || r.pc != pc || r.len != len || r.nloc != nloc) return nullptr;
  // (the binary has had a form since, and no write has dropped it: the
  // bytes are the ones matched; check builds match afresh beside)
  if (r.formed && r.epoch == DecodedEpoch) return &r.loop;
  if (memcmp(code + r.loop.start, r.bytes, r.span) != 0) return nullptr;
  // (the bytes as compared now hold for the epoch that has begun since)
  r.formed = HasDecodedForm(code, InstructionsSize(code));
  r.epoch = DecodedEpoch;
  return &r.loop;
}

bool Recall(const uint8_t* code, uintptr_t len, uintptr_t pc, uintptr_t nloc, CopyLoop* m) {
  const CopyLoop* r = Remembering(code, len, pc, nloc);
  if (!r) return false;
  *m = *r;
  return true;
}
}  // namespace

bool MatchCopyLoopRemembered(const uint8_t* code, uintptr_t len, uintptr_t pc, uintptr_t nloc, CopyLoop* m) {
  bool recalled = Recall(code, len, pc, nloc, m);
#ifdef VEL_LOOP_CHECK
  CopyLoop fresh{};
  bool found = MatchCopyLoopAt(code, len, pc, nloc, &fresh);
  if (recalled && (!found || !SameLoop(*m, fresh)))
    Crash("InstructionLoop check: a remembered copy loop differs from its bytes");
  if (recalled) return true;
  *m = fresh;
  if (!found) return false;
#else
  if (recalled) return true;
  if (!MatchCopyLoopAt(code, len, pc, nloc, m)) return false;
#endif
  uint32_t span = m->exit - m->start;
  if (span <= kMaxRemembered) {
    RememberedMatch& r = RememberedAt(code, pc);
    r.code = code;
    r.pc = pc;
    r.len = len;
    r.nloc = nloc;
    r.span = span;
    memcpy(r.bytes, code + m->start, span);
    r.formed = HasDecodedForm(code, InstructionsSize(code));
    r.epoch = DecodedEpoch;
    r.loop = *m;
  }
  return true;
}

bool RunCopyLoop(const uint8_t* code, uintptr_t len, uintptr_t pc, Ref* loc, uintptr_t nloc, const Ref* lits,
                 uintptr_t nlits, uintptr_t* resume) {
  // (the remembered match read in place; check builds compare it with the
  // bytes in MatchCopyLoopRemembered, which their loop calls instead)
  CopyLoop fresh;
  const CopyLoop* found = Remembering(code, len, pc, nloc);
  if (!found) {
    if (!MatchCopyLoopRemembered(code, len, pc, nloc, &fresh)) return false;
    found = &fresh;
  }
  const CopyLoop& copy = *found;
  CopyRun run;
  if (!PlanCopyRun(copy, loc, lits, nlits, &run)) return false;
  Ref j = loc[copy.index];
  if (!IsInteger(j)) return false;
  // The end of this turn: the step and the test.
  Ref next = j + copy.increment;
  loc[copy.index] = next;
  *resume = copy.exit;
  if (!CopyLoopGoesOn(copy, run, next)) return true;
  *resume = copy.start;
  // The turns the limit allows and both Strings hold, found at once for a
  // step of 1 or -1 (then copied one character after the other in the
  // turns' order, so that a copy within one String reads what the turn
  // before wrote); turn by turn otherwise. The interrupt is looked at
  // every 4096 turns.
  int32_t step = RefToInteger(copy.increment);
  if (step == 1 || step == -1) {
    int32_t j = RefToInteger(next), limit = RefToInteger(run.limit);
    int32_t at = RefToInteger(run.offset + next);  // offset + j as the add wraps
    // (a turn whose j or offset + j lies outside its String is left to the
    // instructions, which report)
    if (j < 0 || uint32_t(j) >= run.fromLength || at < 0 || uint32_t(at) >= run.toLength) return true;
    // The turns to the limit, cut to those both Strings hold.
    int64_t toLimit, room;
    if (step > 0) {
      toLimit = int64_t(limit) - j + 1;
      room = int64_t(run.fromLength) - j;
      if (int64_t(run.toLength) - at < room) room = int64_t(run.toLength) - at;
    } else {
      toLimit = int64_t(j) - limit + 1;
      room = int64_t(j) + 1;
      if (int64_t(at) + 1 < room) room = int64_t(at) + 1;
    }
    bool ends = toLimit <= room;
    int64_t turns = ends ? toLimit : room;
    while (turns > 0) {
      if (InterruptRequested) {
        loc[copy.index] = IntegerToRef(j);
        return true;
      }
      int64_t chunk = turns < 4096 ? turns : 4096;
      const uint8_t* from = run.from + 2 * j;
      uint8_t* to = run.to + 2 * at;
      for (int64_t k = 0; k < chunk; k++) {
        to[0] = from[0];
        to[1] = from[1];
        from += 2 * step;
        to += 2 * step;
      }
      j += int32_t(chunk) * step;
      at += int32_t(chunk) * step;
      turns -= chunk;
    }
    loc[copy.index] = IntegerToRef(j);
    if (ends) *resume = copy.exit;
    return true;
  }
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
