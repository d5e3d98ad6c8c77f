// Test support: a fresh machine (empty stacks, a new heap, the globals
// frame) for unit tests that drive the machine's functions directly, plus
// a few builders for heap objects and test packages.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "host/haiku.h"
#include "interp/funcstack.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "package/loader.h"
#include "tools/pkgformat/pkgformat.h"

// Gives the machine a new heap of the given size and builds the globals
// frame in it, as start-up does. Each call takes a fresh block of the
// arena; blocks are never reused, which is fine for a test process. With
// room, the block also holds the hidden room of growing objects as the
// command line's start-up gives it; without, objects lie end to end.
inline void StartMachine(int32_t heapSize = 1 << 16, bool withGlobals = true, bool withRoom = false) {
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
  uint64_t room = withRoom ? HeapRoomFor(heapSize) : 0;
  void* block = HaikuAllocateBlock(uint64_t(heapSize) + room + 7);
  ASSERT_NE(block, nullptr);
  SetHeapBlock(block, heapSize, room);
  GCSetUpTables();  // as start-up does; tables sized for this heap
  // Nothing a test before left in the caches may answer for this heap,
  // whose objects may lie where that test's did.
  SlotCacheReset();
  SymbolIndexDrop();
  UseReferenceCollector = false;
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
// The whole report is the one message line (the function stack is empty).
#define EXPECT_FATAL_REPORT(statement, text) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), ::testing::Eq(std::string(text) + "\n"))

// Builders. They keep nothing on the reference stack: call them with room
// in the heap (or accept that a collection frees what only the test holds).
inline Ref NewBinary(uint32_t size, uint8_t fill, Ref cls = NILREF) {
  ObjHeader* o = AllocateObject(int32_t(size), kBinaryFlags);
  o->classWord = cls;
  memset(ObjectPayload(o), fill, size);
  return PointerToRef(o);
}
inline Ref NewSlotted(uint32_t flags, const std::vector<Ref>& slots, Ref cls = NILREF) {
  ObjHeader* o = AllocateObject(int32_t(slots.size() * 4), flags);
  o->classWord = cls;
  for (size_t i = 0; i < slots.size(); i++) ObjectSlots(o)[i] = slots[i];
  return PointerToRef(o);
}
inline Ref NewArray(const std::vector<Ref>& elements, Ref cls = NILREF) {
  return NewSlotted(kArrayFlags, elements, cls);
}
// A frame {name: value, ...} made the way the make-frame instruction makes
// one: a fresh map (supermap nil, class 2) naming the slots in order.
inline Ref MakeFrame(const std::vector<std::pair<const char*, Ref>>& slots) {
  for (auto& s : slots) PushRef(s.second);
  PushRef(NILREF);
  for (auto& s : slots) PushRef(Intern(s.first));  // values are safe on the stack
  PushRef(IntegerToRef(2));
  InsMakeArray(uint32_t(slots.size() + 1));
  InsMakeFrame(uint32_t(slots.size()));
  return PopRef();
}
// Allocates a binary that nothing refers to, leaving exactly `leave` bytes
// free (a multiple of 8, at least 8).
inline void FillHeapLeaving(uint32_t leave) {
  uint32_t avail = AvailableHeap();
  ASSERT_GE(avail, leave + 16);
  NewBinary(avail - leave - kHeaderSize, 0xEE);
  ASSERT_EQ(AvailableHeap(), leave);
}

// Writes the package to a temporary file and loads it as the next package,
// as the command line would. Returns the Ref of every object, by id.
inline std::vector<Ref> LoadTestPackage(const pkgformat::Package& pkg) {
  std::vector<uint8_t> bytes;
  std::string error;
  pkgformat::Layout layout;
  if (!pkgformat::Write(pkg, bytes, &error, &layout)) {
    ADD_FAILURE() << "package not written: " << error;
    return {};
  }
  std::string path = ::testing::TempDir() + "vel_unit_XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    ADD_FAILURE() << "cannot write " << path;
    return {};
  }
  close(fd);
  InstallPackage(path.c_str());
  unlink(path.c_str());
  uint8_t* base = Package[NumPackages - 1];
  std::vector<Ref> refs;
  for (uint32_t off : layout.offsets) refs.push_back(PointerToRef(base + (off - layout.directorySize)));
  return refs;
}
