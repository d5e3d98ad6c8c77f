// The digit pair loop, as velc writes
//
//   repeat
//     p := v - (v := v div K) * K;
//     pos := pos - 2;
//     s[pos] := tens[p];
//     s[pos + 1] := ones[p]
//   until v < K
//
// (the decimal text of an integer written two digits at a time from the
// end, K being 100, tens and ones two Strings of 100 characters). The
// decoded form gives the turn's first instruction an entry that runs whole
// turns at once while every operand is of the kind the single instructions'
// fast paths take: v, p and pos integers, s a String of the heap with both
// places inside it, and the two characters read from tens and ones inside
// them. A turn that meets anything else is left to the instructions, which
// run it one by one and report what they report. The match is kept beside
// the form with the bytes it was made from, and holds only while they are
// the same.
#pragma once
#include <cstdint>
#include <cstring>
#include "interp/decoded.h"
#include "interp/symname.h"
#include "memory/ref.h"

struct DigitLoop {
  const uint8_t* code;  // the binary's bytes and the pc of the turn's start
  uint32_t pc;
  uint32_t length;      // of the turn, in bytes (its loop end included)
  uint16_t v, p, pos, s;  // locals
  uint16_t tens, ones;    // literals
  int32_t divisor;        // K (an integer, above 0)
  uint32_t inverse, shift;  // of K's value, for the division (DivByInverse)
  uint32_t epoch;         // DecodedEpoch when the bytes were last compared
  bool formed;            // the binary had a form then: they hold while the epoch does
  uint8_t bytes[64];      // the turn as matched
};

constexpr uint32_t kDigitLoops = 64;
constexpr uint32_t kDigitTurnInstructions = 34;
extern DigitLoop DigitLoops[kDigitLoops];

// Whether the bytes at pc (below lim, at most 0xFFFF) are a turn of the
// loop; when they are, the match is kept in DigitLoops and *slot names it.
bool MatchDigitLoop(const uint8_t* code, uint32_t lim, uint32_t pc, uint32_t* slot);

[[noreturn]] void CrashDigitLoopBytes();
// DigitLoopAt's comparison of the bytes, out of line: the match when they
// are the same (then trusted for the rest of the decoded epoch if the
// binary has a form), else null.
const DigitLoop* DigitLoopCompared(DigitLoop& m, const uint8_t* code, uintptr_t pc, uint32_t size);

// The kept match for the entry at pc of code (a binary of size bytes),
// when the turn lies inside it and its bytes are still there.
[[gnu::always_inline]] inline const DigitLoop* DigitLoopAt(uint32_t slot, const uint8_t* code, uintptr_t pc,
                                                           uint32_t size) {
  DigitLoop& m = DigitLoops[slot % kDigitLoops];
  if (m.code != code || m.pc != pc || m.length > size - pc) return nullptr;
  // (the binary has had a form since the bytes were last compared, and no
  // write has dropped it: they are the ones matched)
  if (m.formed && m.epoch == DecodedEpoch) {
#ifdef VEL_LOOP_CHECK
    if (memcmp(code + pc, m.bytes, m.length) != 0) CrashDigitLoopBytes();
#endif
    return &m;
  }
  return DigitLoopCompared(m, code, pc, size);
}

// A table as the turns read it (its kind and extent cannot change while
// they run: no instruction of a turn changes a class or a size).
struct DigitTable {
  ObjHeader* o;
  const uint8_t* units;  // a String's characters, else null (an array)
  uint32_t n;            // its characters or elements; 0: neither
};
[[gnu::always_inline]] inline DigitTable ViewDigitTable(Ref table) {
  DigitTable t{nullptr, nullptr, 0};
  if (!IsPointer(table)) return t;
  t.o = RefToObject(table);
  if (GetObjPrimClass(t.o) == kArrayFlags) {
    t.n = GetNumSlots(t.o);
  } else if (GetObjPrimClass(t.o) == kBinaryFlags && IsStringClass(t.o->classWord)) {
    t.units = ObjectPayload(t.o);
    t.n = GetObjectSize(t.o) / 2;
  }
  return t;
}

// One turn on the values it reads: false, having changed nothing, when any
// of its instructions would leave its fast path. On true the turn's effects
// are in t: v, p, pos and the two characters to store at pos and pos + 1;
// the caller stores them (reads of tens and ones come first, so that a turn
// whose s is one of them reads what the instructions would). The division
// is the product by the divisor's inverse, which truncates as div does.
struct DigitTurn {
  Ref v, p, pos;
  uint32_t first, second;  // character codes
};
[[gnu::always_inline]] inline bool PlanDigitTurn(Ref v, Ref pos, const DigitLoop& m, ObjHeader* s, uint32_t chars,
                                                 const DigitTable* tables, DigitTurn* t) {
  if (!IsInteger(v | pos)) return false;
  t->v = IntegerToRef(DivByInverse(RefToInteger(v), m.inverse, m.shift));
  t->p = v - t->v * uint32_t(RefToInteger(Ref(m.divisor)));
  t->pos = pos - IntegerToRef(2);
  uint32_t at = uint32_t(RefToInteger(t->pos));
  if (at >= chars || at + 1 >= chars) return false;
  uint32_t i = uint32_t(RefToInteger(t->p));
  for (int k = 0; k < 2; k++) {
    const DigitTable& tb = tables[k];
    if (i >= tb.n) return false;
    uint32_t code;
    if (tb.units) {
      // a table that is s itself reads the first store when it reads the
      // second character
      code = (uint32_t(tb.units[2 * i]) << 8) | tb.units[2 * i + 1];
      if (k == 1 && tb.o == s && i == at) code = t->first;
    } else {
      Ref c = ObjectSlots(tb.o)[i];
      if (!IsCharacter(c)) return false;
      code = RefToCharacter(c);
    }
    (k == 0 ? t->first : t->second) = code;
  }
  return true;
}
