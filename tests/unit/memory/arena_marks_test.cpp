// Under AddressSanitizer the arena's parts that hold no object are
// unaddressable: the gap after every block and the free end of the heap,
// kept up to date by allocation, resizing and collection. Other builds
// skip these tests.
#include "machine_fixture.h"

#ifdef VEL_ARENA_POISON
namespace {

bool Unaddressable(const void* p) { return __asan_address_is_poisoned(p) != 0; }

// Every byte of [from, to) is addressable.
bool AllAddressable(const void* from, const void* to) {
  size_t n = size_t(static_cast<const uint8_t*>(to) - static_cast<const uint8_t*>(from));
  return __asan_region_is_poisoned(const_cast<void*>(from), n) == nullptr;
}

}  // namespace

TEST(ArenaMarks, TheFreeEndOfTheHeapIsUnaddressableAndAllocationTakesFromIt) {
  StartMachine(256, false);
  EXPECT_TRUE(Unaddressable(Heap));
  EXPECT_TRUE(Unaddressable(HeapEnd - 1));
  Ref a = NewBinary(5, 1);
  EXPECT_TRUE(AllAddressable(Heap, NextFree));
  EXPECT_EQ(NextFree, Heap + 24);
  EXPECT_TRUE(Unaddressable(NextFree));
  Ref b = NewArray({NILREF, NILREF, NILREF});
  EXPECT_TRUE(AllAddressable(RefToObject(a), NextFree));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(RefToObject(b)) + 24, NextFree);
  EXPECT_TRUE(Unaddressable(NextFree));
  EXPECT_TRUE(Unaddressable(HeapEnd - 1));
}

TEST(ArenaMarks, GrowingAndShrinkingMoveTheUnaddressableEnd) {
  StartMachine(256, false);
  Ref a = NewBinary(8, 1);
  PushRef(a);
  Ref b = NewBinary(8, 2);
  PushRef(b);
  uint8_t* end = NextFree;
  ResizeObject(RefToObject(a), 40);  // a grows: b moves 32 bytes up
  EXPECT_EQ(NextFree, end + 32);
  EXPECT_TRUE(AllAddressable(Heap, NextFree));
  EXPECT_TRUE(Unaddressable(NextFree));
  ResizeObject(RefToObject(RefStack[RefSP - 1]), 0);  // a shrinks below its first size
  EXPECT_EQ(NextFree, end - 8);
  EXPECT_TRUE(AllAddressable(Heap, NextFree));
  EXPECT_TRUE(Unaddressable(NextFree));
  EXPECT_TRUE(Unaddressable(end + 31));  // where b ended before the shrink
  ResizeObject(RefToObject(RefStack[RefSP]), 1);  // b, the last object, shrinks
  EXPECT_TRUE(Unaddressable(NextFree));
}

TEST(ArenaMarks, WhatTheCollectorFreesBecomesUnaddressable) {
  StartMachine(256, false);
  NewBinary(40, 1);  // garbage
  Ref kept = NewBinary(8, 2);
  PushRef(kept);
  uint8_t* end = NextFree;
  GCEntryPoint();
  EXPECT_EQ(NextFree, Heap + 24);
  EXPECT_TRUE(AllAddressable(Heap, NextFree));
  EXPECT_TRUE(Unaddressable(NextFree));
  EXPECT_TRUE(Unaddressable(end - 1));
}

TEST(ArenaMarks, EveryBlockIsFollowedByAnUnaddressableGap) {
  ASSERT_TRUE(HaikuReserveArena());
  uint8_t* a = static_cast<uint8_t*>(HaikuAllocateBlock(100));
  uint8_t* b = static_cast<uint8_t*>(HaikuAllocateBlock(8));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(AllAddressable(a, a + 100));
  EXPECT_TRUE(Unaddressable(a + 100));
  EXPECT_TRUE(Unaddressable(b - 1));
  EXPECT_TRUE(AllAddressable(b, b + 8));
  EXPECT_TRUE(Unaddressable(b + 8));
}

TEST(ArenaMarks, AfterARewindEveryBlockHandedOutAgainIsAddressable) {
  StartMachine(256, false);
  NewBinary(8, 1);
  ASSERT_TRUE(Unaddressable(HeapEnd - 1));
  HaikuRewindArena();
  // Over the old blocks: heaps, gaps, the collector's tables.
  uint8_t* again = static_cast<uint8_t*>(HaikuAllocateBlock(64 << 20));
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(AllAddressable(again, again + (64 << 20)));
}

#else
TEST(ArenaMarks, OnlyUnderAddressSanitizer) { GTEST_SKIP() << "not an AddressSanitizer build"; }
#endif
