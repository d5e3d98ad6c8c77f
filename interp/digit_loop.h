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
#include "interp/symname.h"
#include "memory/ref.h"

struct DigitLoop {
  const uint8_t* code;  // the binary's bytes and the pc of the turn's start
  uint32_t pc;
  uint32_t length;      // of the turn, in bytes (its loop end included)
  uint16_t v, p, pos, s;  // locals
  uint16_t tens, ones;    // literals
  int32_t divisor;        // K (an integer, above 0)
  uint8_t bytes[64];      // the turn as matched
};

constexpr uint32_t kDigitLoops = 64;
constexpr uint32_t kDigitTurnInstructions = 34;
extern DigitLoop DigitLoops[kDigitLoops];

// Whether the bytes at pc (below lim, at most 0xFFFF) are a turn of the
// loop; when they are, the match is kept in DigitLoops and *slot names it.
bool MatchDigitLoop(const uint8_t* code, uint32_t lim, uint32_t pc, uint32_t* slot);

// The kept match for the entry at pc of code, when its bytes are still
// there.
[[gnu::always_inline]] inline const DigitLoop* DigitLoopAt(uint32_t slot, const uint8_t* code, uintptr_t pc) {
  const DigitLoop& m = DigitLoops[slot % kDigitLoops];
  if (m.code != code || m.pc != pc || memcmp(code + pc, m.bytes, m.length) != 0) return nullptr;
  return &m;
}

// One turn on the values it reads: false, having changed nothing, when any
// of its instructions would leave its fast path. On true the turn's effects
// are in *v, *p, *pos and the two characters to store at *pos and *pos + 1;
// the caller stores them (reads of tens and ones come first, so that a turn
// whose s is one of them reads what the instructions would).
struct DigitTurn {
  Ref v, p, pos;
  uint32_t first, second;  // character codes
};
[[gnu::always_inline]] inline bool PlanDigitTurn(Ref v, Ref pos, Ref divisor, ObjHeader* s, Ref tens, Ref ones,
                                                 DigitTurn* t) {
  if (!IsInteger(v) || !IsInteger(pos)) return false;
  int64_t q = int64_t(RefToInteger(v)) / RefToInteger(divisor);
  t->v = IntegerToRef64(q);
  t->p = v - t->v * uint32_t(RefToInteger(divisor));
  t->pos = pos - IntegerToRef(2);
  uint32_t chars = GetObjectSize(s) / 2;
  uint32_t at = uint32_t(RefToInteger(t->pos));
  if (at >= chars || at + 1 >= chars) return false;
  uint32_t i = uint32_t(RefToInteger(t->p));
  for (int k = 0; k < 2; k++) {
    Ref table = k == 0 ? tens : ones;
    if (!IsPointer(table)) return false;
    ObjHeader* o = RefToObject(table);
    Ref c;
    if (GetObjPrimClass(o) == kArrayFlags && i < GetNumSlots(o)) {
      c = ObjectSlots(o)[i];
      if (!IsCharacter(c)) return false;
    } else if (GetObjPrimClass(o) == kBinaryFlags && i < GetObjectSize(o) / 2 && IsStringClass(o->classWord)) {
      // a table that is s itself reads the first store when it reads the
      // second character
      const uint8_t* unit = ObjectPayload(o) + 2 * i;
      uint32_t code = (uint32_t(unit[0]) << 8) | unit[1];
      if (k == 1 && o == s && i == at) code = t->first;
      c = CharacterToRef(code);
    } else {
      return false;
    }
    (k == 0 ? t->first : t->second) = RefToCharacter(c);
  }
  return true;
}
