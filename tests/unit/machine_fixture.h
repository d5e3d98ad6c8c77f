// Test support: a fresh machine (empty stacks, a new heap, the globals
// frame) for unit tests that drive the machine's functions directly.
#pragma once
#include <gtest/gtest.h>
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "host/haiku.h"
#include "interp/funcstack.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "package/loader.h"

// Gives the machine a new heap of the given size and builds the globals
// frame in it, as start-up does. Each call takes a fresh block of the
// arena; blocks are never reused, which is fine for a test process.
inline void StartMachine(int32_t heapSize = 1 << 16, bool withGlobals = true) {
  ASSERT_TRUE(HaikuReserveArena());
  RefSP = -1;
  FuncSP = -1;
  NumPackages = 0;
  CfgFlags = 0;
#ifdef VEL_TORTURE
  TortureCollect = false;
#endif
  IgfnPar[0] = IgfnPar[1] = IgfnPar[2] = NILREF;
  GlobalsRef = FunctionsRef = NILREF;
  void* block = HaikuAllocateBlock(uint64_t(heapSize) + 7);
  ASSERT_NE(block, nullptr);
  SetHeapBlock(block, heapSize);
  if (withGlobals) SetUpGlobalsFrame();
}

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { StartMachine(); }
};

// Fatal paths end the process: run them as death tests and match the
// report on standard error and exit status 1.
#define EXPECT_FATAL(statement, message) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), message)
