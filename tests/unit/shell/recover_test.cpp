// Going on after a fatal error: Quit's recovery point, and the reset that
// leaves only whole objects behind, here for the one update that is not
// done in a single step, a slot added to a frame in a full heap.
#include <csetjmp>
#include "machine_fixture.h"
#include "shell/fatal.h"

namespace {

// Runs SetSlot under a recovery point; true when it ended in a fatal error.
bool SetSlotFails(Ref name, Ref value) {
  jmp_buf point;
  if (setjmp(point) != 0) {
    QuitRecovery = nullptr;
    return true;
  }
  QuitRecovery = &point;
  SetSlot(HostRoot, name, value);
  QuitRecovery = nullptr;
  return false;
}

}  // namespace

TEST_F(MachineTest, SlotAdditionCutShortByAFullHeapIsUndone) {
  Ref d = Intern("d");
  // The frame is the last object but the filler, which it holds: growing
  // it by a slot fits, the longer copy of its map does not.
  HostRoot = MakeFrame({{"a", NILREF}, {"b", IntegerToRef(2)}, {"c", IntegerToRef(3)}});
  uint32_t avail = AvailableHeap();
  ASSERT_GT(avail, 24 + 16);
  Ref filler = NewBinary(avail - 24 - kHeaderSize, 0xEE);
  ASSERT_EQ(AvailableHeap(), 24u);
  ObjectSlots(RefToObject(HostRoot))[0] = filler;

  testing::internal::CaptureStderr();
  bool failed = SetSlotFails(d, IntegerToRef(4));
  std::string report = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_EQ(report, "AllocateObject: GC done, still not enough memory\n");
  EXPECT_EQ(SlotBeingAdded, 0);
  ResetAfterFatalError();

  EXPECT_EQ(SlotBeingAdded, -1);
  EXPECT_EQ(RefSP, -1);
  GCEntryPoint();  // the check builds look at every object here
  ASSERT_EQ(GetNumSlots(RefToObject(HostRoot)), 3u);
  EXPECT_TRUE(IsBinary(GetSlot(HostRoot, Intern("a"))));
  EXPECT_EQ(GetSlot(HostRoot, Intern("b")), IntegerToRef(2));
  EXPECT_EQ(GetSlot(HostRoot, Intern("c")), IntegerToRef(3));
  GetSlot(HostRoot, Intern("d"));  // the first one was not kept
  EXPECT_FALSE(GetSlotSuccess);

  // With room again the same addition goes through.
  SetSlot(HostRoot, Intern("a"), NILREF);
  EXPECT_FALSE(SetSlotFails(Intern("d"), IntegerToRef(4)));
  EXPECT_EQ(GetNumSlots(RefToObject(HostRoot)), 4u);
  EXPECT_EQ(GetSlot(HostRoot, Intern("d")), IntegerToRef(4));
  EXPECT_EQ(GetSlot(HostRoot, Intern("c")), IntegerToRef(3));
  HostRoot = NILREF;
}
