// Which bytes make a turn of the digit pair loop: only the one shape, with
// four locals apart, a divisor above 0 and the loop end branching back to
// the turn's start.
#include "interp/digit_loop.h"
#include <gtest/gtest.h>
#include <vector>

namespace {
struct Shape {
  uint32_t v = 3, p = 6, pos = 5, s = 4;
  int32_t k = 100, k2 = 100, k3 = 100, step = 2;
  uint32_t target = 0;
};

// One instruction: opcode and operand, short when the operand allows.
void Put(std::vector<uint8_t>& c, uint32_t op, uint32_t b, bool longForm = false) {
  if (b < 7 && !longForm) {
    c.push_back(uint8_t(op << 3 | b));
  } else {
    c.push_back(uint8_t(op << 3 | 7));
    c.push_back(uint8_t(b >> 8));
    c.push_back(uint8_t(b));
  }
}

std::vector<uint8_t> Turn(const Shape& s) {
  enum { kLit = 3, kConst = 4, kBranchIfFalse = 13, kGet = 15, kSet = 20, kFq = 24 };
  auto k = [](int32_t n) { return uint32_t(uint16_t(int16_t(n << 2))); };
  std::vector<uint8_t> c;
  Put(c, kGet, s.v);
  Put(c, kGet, s.v);
  Put(c, kConst, k(s.k));
  Put(c, kFq, 9);
  Put(c, 0, 1);
  Put(c, kSet, s.v);
  Put(c, kConst, k(s.k2));
  Put(c, kFq, 7);
  Put(c, kFq, 1);
  Put(c, kSet, s.p);
  Put(c, kGet, s.pos);
  Put(c, kConst, k(s.step));
  Put(c, kFq, 1);
  Put(c, kSet, s.pos);
  // s[pos (+ 1)] := the literal table's element at p, the value dropped
  auto store = [&](uint32_t table, bool plusOne) {
    Put(c, kGet, s.s);
    Put(c, kGet, s.pos);
    if (plusOne) {
      Put(c, kConst, k(1));
      Put(c, kFq, 0);
    }
    Put(c, kLit, table);
    Put(c, kGet, s.p);
    Put(c, kFq, 2);
    Put(c, kFq, 3);
    Put(c, 0, 0);
  };
  store(0, false);
  store(1, true);
  Put(c, kGet, s.v);
  Put(c, kConst, k(s.k3));
  Put(c, kFq, 10);
  Put(c, kBranchIfFalse, s.target, true);
  return c;
}

TEST(DigitLoop, MatchesOnlyItsShape) {
  struct Case {
    const char* what;
    Shape shape;
    bool match;
  };
  Shape base;
  std::vector<Case> cases = {{"the loop as velc writes it", base, true}};
  auto with = [&](const char* what, auto change, bool match) {
    Shape s = base;
    change(s);
    cases.push_back({what, s, match});
  };
  with("a divisor of 16", [](Shape& s) { s.k = s.k2 = s.k3 = 16; }, true);
  with("v and p the same local", [](Shape& s) { s.p = s.v; }, false);
  with("pos and s the same local", [](Shape& s) { s.s = s.pos; }, false);
  with("a divisor of 0", [](Shape& s) { s.k = s.k2 = s.k3 = 0; }, false);
  with("a negative divisor", [](Shape& s) { s.k = s.k2 = s.k3 = -100; }, false);
  with("another constant in the product", [](Shape& s) { s.k2 = 10; }, false);
  with("another constant in the loop end", [](Shape& s) { s.k3 = 10; }, false);
  with("a step of 1", [](Shape& s) { s.step = 1; }, false);
  with("a loop end that branches elsewhere", [](Shape& s) { s.target = 2; }, false);
  for (const Case& c : cases) {
    std::vector<uint8_t> code = Turn(c.shape);
    uint32_t slot = 0;
    EXPECT_EQ(MatchDigitLoop(code.data(), uint32_t(code.size()), 0, &slot), c.match) << c.what;
    if (c.match) {
      const DigitLoop* m = DigitLoopAt(slot, code.data(), 0, uint32_t(code.size()));
      ASSERT_NE(m, nullptr) << c.what;
      EXPECT_EQ(m->length, code.size()) << c.what;
      EXPECT_EQ(m->divisor, c.shape.k << 2) << c.what;
      EXPECT_EQ(m->v, c.shape.v);
      EXPECT_EQ(m->pos, c.shape.pos);
      // nor for a shorter binary at the same place
      EXPECT_EQ(DigitLoopAt(slot, code.data(), 0, uint32_t(code.size()) - 1), nullptr) << c.what;
      // the kept match holds only while the bytes are the same
      code[code.size() / 2] ^= 1;
      EXPECT_EQ(DigitLoopAt(slot, code.data(), 0, uint32_t(code.size())), nullptr) << c.what;
    }
  }
  // a turn cut short by the binary's end
  std::vector<uint8_t> code = Turn(base);
  uint32_t slot = 0;
  EXPECT_FALSE(MatchDigitLoop(code.data(), uint32_t(code.size()) - 1, 0, &slot));
}
}  // namespace
