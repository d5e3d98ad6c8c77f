// The command line and the run sequence: options and packages in order,
// then the heap and the globals frame, install scripts in order, remove
// scripts in reverse order, and the exit.
#include "shell/run.h"
#include <cstdio>
#include <cstdlib>
#include "frames/frame.h"
#include "host/haiku.h"
#include "interp/funcstack.h"
#include "interp/loop.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "package/loader.h"
#include "shell/fatal.h"

static const char kBanner[] =
    "Vel - a NewtonScript virtual machine\n"
    "Standalone alpha 3\n"
    "Written by the Vel developers\n"
    "Source and documentation: see the README that comes with Vel\n"
    "\n"
    "Usage: Vel package1 [package2...] [options]\n"
    "Options are case insensitive.\n"
    "  ?G           Prints a message to stderr on garbage collection.\n"
    "  ?H heapSize  Allocates a heap of the specified size in bytes.\n"
    "  ?I filename  Uses a file instead of standard input.\n"
    "  ?O filename  Uses a file instead of standard output.\n";

void PrintUsage(char prefix) {
  for (const char* p = kBanner; *p; p++) putchar(*p == '?' ? prefix : *p);
}

const char* CheckParameter(const char* text) {
  if (!text) Crash("CheckParameter: unexpected end of command line");
  return text;
}

constexpr int32_t kDefaultHeapSize = 8192;

// The -H value as atoi reads it on a 64-bit host: leading blanks, an
// optional sign and decimal digits, anything else 0; a value beyond 32 bits
// keeps its low 32 bits. A 32-bit C library's atoi saturates instead, so
// the conversion is written out to give every build the same heap size.
static int32_t HeapSizeArgument(const char* text) {
  return int32_t(uint32_t(uint64_t(strtoll(text, nullptr, 10))));
}

void BeginRun(uint32_t cfgFlags) {
  OrigHeap = nullptr;
  NumPackages = 0;
  for (auto& p : OrigPackage) p = nullptr;
  FuncSP = -1;
  EntryUnderConstruction = false;
  RefSP = -1;
  CfgFlags = cfgFlags;
  HaikuInstallSIGINTHandler();
  if (!HaikuReserveArena()) Crash("main: can't allocate memory for heap");
}

void MakeHeap(int32_t heapSize) {
  // The block holds the heap and the hidden room of growing objects
  // (memory/heap.h); without the room the heap works as well, more slowly.
  const bool heapSizeFits = heapSize >= 0 && heapSize <= kHaikuMaxHeapSize;
  uint64_t room = heapSizeFits ? HeapRoomFor(heapSize) : 0;
  void* block = heapSizeFits ? HaikuAllocateBlock(uint64_t(heapSize) + room + 7) : nullptr;
  if (!block && heapSizeFits && room) {
    room = 0;
    block = HaikuAllocateBlock(uint64_t(heapSize) + 7);
  }
  if (!block) Crash("main: can't allocate memory for heap");
  SetHeapBlock(block, heapSize, room);
  GCSetUpTables();
}

int VelMain(int argc, char** argv) {
  if (argc <= 1) {
    PrintUsage('-');
    return 0;
  }
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] == '?') {
    PrintUsage('-');
    return 0;
  }
  BeginRun(0);
  int32_t heapSize = kDefaultHeapSize;

  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      InstallPackage(arg);
      continue;
    }
    char letter = arg[1];
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 32);
    switch (letter) {
      case 'G':
        CfgFlags |= 1;
        break;
      case 'H':
        heapSize = HeapSizeArgument(CheckParameter(argv[++i]));
        break;
      case 'I':
        if (!freopen(CheckParameter(argv[++i]), "r", stdin)) Crash("main: stdin == NULL");
        HaikuResetConsoleInput();
        break;
      case 'O':
        if (!freopen(CheckParameter(argv[++i]), "w", stdout)) Crash("main: stdout == NULL");
        break;
      default:
        printf("main: Unknown parameter %s\n", arg);
        Crash(nullptr);
    }
  }

  MakeHeap(heapSize);
  SetUpGlobalsFrame();

  for (int i = 0; i < NumPackages; i++) {
    InitInstallScript(i);
    if (FuncSP >= 0) InstructionLoop();
  }
  for (int i = NumPackages - 1; i >= 0; i--) {
    if (InitRemoveScript(i)) InstructionLoop();
  }
  Quit(0);
}
