// Benchmark support: a fresh machine with a heap of a given size, and a
// package built in memory, loaded as the machine loads files.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "frames/frame.h"
#include "host/haiku.h"
#include "interp/funcstack.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "package/loader.h"
#include "tools/pkgformat/pkgformat.h"

// One block and one set of collector tables, sized for the largest heap a
// benchmark uses, serve every run: the arena is never given back. Each heap
// gets as much hidden room for growing objects as the machine gives it.
constexpr int32_t kLargestBenchHeap = 1 << 26;

inline void StartBenchMachine(int32_t heapSize) {
  HaikuReserveArena();
  static void* block = nullptr;
  if (!block) {
    block = HaikuAllocateBlock(uint64_t(kLargestBenchHeap) + HeapRoomFor(kLargestBenchHeap) + 7);
    SetHeapBlock(block, kLargestBenchHeap, HeapRoomFor(kLargestBenchHeap));
    GCSetUpTables();
  }
  RefSP = -1;
  FuncSP = -1;
  CfgFlags = 0;
#ifdef VEL_TORTURE
  TortureCollect = false;
#endif
  SetHeapBlock(block, heapSize, HeapRoomFor(heapSize));
  SetUpGlobalsFrame();
}

// Loads the package into package slot 0 (reused on every call) and returns
// its part frame.
inline Ref LoadBenchPackage(pkgformat::Package& pkg) {
  std::vector<uint8_t> bytes;
  std::string error;
  pkgformat::Write(pkg, bytes, &error);
  std::string name = (std::filesystem::temp_directory_path() / "vel-bench-XXXXXX").string();
  char* path = name.data();
  int fd = mkstemp(path);
  if (fd < 0) abort();
  if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) abort();
  close(fd);
  NumPackages = 0;
  InstallPackage(path);
  unlink(path);
  return ObjectSlots(reinterpret_cast<ObjHeader*>(Package[0]))[0];
}

// A CodeBlock that runs body n times (local i counts, literal 0 is n, the
// given literals follow) and returns nil.
inline pkgformat::ObjectId LoopBlock(pkgformat::Package& pkg, int32_t n, const std::vector<uint8_t>& body,
                                     std::vector<pkgformat::Value> literals) {
  using namespace pkgformat;
  CodeBlockContents s;
  auto& c = s.instructions;
  EncodeInstruction(c, kOpPushConstant, 0);
  EncodeInstruction(c, kOpSetVar, 3);
  uint32_t top = uint32_t(c.size());
  c.insert(c.end(), body.begin(), body.end());
  EncodeInstruction(c, kOpGetVar, 3);
  EncodeInstruction(c, kOpPushConstant, 4);  // integer 1
  EncodeInstruction(c, kOpFreqFunc, 0);      // add
  EncodeInstruction(c, kOpSetVar, 3);
  EncodeInstruction(c, kOpGetVar, 3);
  EncodeInstruction(c, kOpPushLiteral, 0);
  EncodeInstruction(c, kOpFreqFunc, 10);     // less than
  EncodeInstruction(c, kOpBranchIfTrue, uint16_t(top), true);
  EncodeInstruction(c, kOpPushConstant, 2);
  EncodeInstruction(c, kOpSimple, kSimpleReturn);
  literals.insert(literals.begin(), Value::Int(n));
  s.literals = literals;
  s.localNames = {"i"};
  return pkg.AddCodeBlock(s);
}
