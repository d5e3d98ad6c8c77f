// The reference stack: capacity, order, and refusals at both ends.
#include "machine_fixture.h"

// RefSP is the index of the top entry, so it is 31 when the stack is full and -1 when it is empty.
TEST_F(MachineTest, HoldsThirtyTwoEntriesAndRefusesTheThirtyThird) {
  for (int i = 0; i < 32; i++) PushRef(IntegerToRef(i));
  EXPECT_EQ(RefSP, 31);
  EXPECT_FATAL_REPORT(PushRef(NILREF), "PushRef: Ref stack overflow");
  for (int i = 31; i >= 0; i--) EXPECT_EQ(PopRef(), IntegerToRef(i));
  EXPECT_EQ(RefSP, -1);
}

TEST_F(MachineTest, PopOfAnEmptyStackIsAnUnderflow) {
  EXPECT_FATAL_REPORT(PopRef(), "PopRef: Ref stack underflow");
  PushRef(TRUEREF);
  EXPECT_EQ(PopRef(), TRUEREF);
  EXPECT_FATAL_REPORT(PopRef(), "PopRef: Ref stack underflow");
}

// The third entry is there to show that the swap reaches no deeper than two.
TEST_F(MachineTest, SwapExchangesTheTopTwo) {
  Ref a = IntegerToRef(1), b = IntegerToRef(2), c = IntegerToRef(3);
  PushRef(c);
  PushRef(a);
  PushRef(b);
  RefStackSwap();
  EXPECT_EQ(PopRef(), a);
  EXPECT_EQ(PopRef(), b);
  EXPECT_EQ(PopRef(), c);
}

// Both an empty stack and a single entry are refused, with the same report that PopRef gives.
TEST_F(MachineTest, SwapWithFewerThanTwoEntriesIsAnUnderflow) {
  EXPECT_FATAL_REPORT(RefStackSwap(), "PopRef: Ref stack underflow");
  PushRef(NILREF);
  EXPECT_FATAL_REPORT(RefStackSwap(), "PopRef: Ref stack underflow");
}

// RefStackAt counts down from the top, which is 0, so with two entries 1 is the last valid index.
// RefStackDrop takes a count instead, so 2 is still allowed and empties the stack.
TEST_F(MachineTest, DirectAccessBelowTheBottomIsAnUnderflow) {
  PushRef(IntegerToRef(1));
  PushRef(IntegerToRef(2));
  EXPECT_EQ(RefStackAt(1), IntegerToRef(1));
  EXPECT_FATAL_REPORT(RefStackAt(2), "PopRef: Ref stack underflow");
  EXPECT_FATAL_REPORT(RefStackDrop(3), "PopRef: Ref stack underflow");
  RefStackDrop(2);
  EXPECT_EQ(RefSP, -1);
}
