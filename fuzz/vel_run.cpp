// See vel_run.h. The package file is a memfd, opened by the loader through
// /proc/self/fd, so parallel fuzzers never share a file.
#include "fuzz/vel_run.h"
#include <sys/mman.h>
#include <unistd.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "host/haiku.h"
#include "interp/loop.h"
#include "shell/fatal.h"
#include "shell/run.h"

namespace {
// Stays -1 until the memfd exists; VelRunInitialize tests this, so repeated calls return at once.
int PackageFd = -1;
char PackagePath[64];

void WriteAll(const uint8_t* data, size_t size) {
  // Emptying the file first keeps the tail of a longer previous package from following a shorter
  // one.
  if (ftruncate(PackageFd, 0) != 0) abort();
  size_t done = 0;
  while (done < size) {
    // A write may be partial, so the loop resumes at data + done, at the same file offset.
    ssize_t n = pwrite(PackageFd, data + done, size - done, off_t(done));
    if (n <= 0) abort();
    done += size_t(n);
  }
}
}  // namespace

void VelRunInitialize() {
  if (PackageFd >= 0) return;
  PackageFd = memfd_create("vel-fuzz.pkg", 0);
  if (PackageFd < 0) abort();
  snprintf(PackagePath, sizeof PackagePath, "/proc/self/fd/%d", PackageFd);
  const char* verbose = getenv("VEL_FUZZ_VERBOSE");
  if (!verbose || strcmp(verbose, "1") != 0) {
    if (!freopen("/dev/null", "w", stdout)) abort();
  }
  if (!freopen("/dev/null", "r", stdin)) abort();
}

int RunVelOnPackage(const uint8_t* data, size_t size, const VelRunOptions& options) {
  VelRunInitialize();
  WriteAll(data, size);
  char heap[16];
  snprintf(heap, sizeof heap, "%d", options.heapSize);
  char arg0[] = "vel", argH[] = "-H", argG[] = "-G";
  // Room for the longest case: vel, -G, -H, the size, the path and the closing null.
  char* argv[6];
  int argc = 0;
  argv[argc++] = arg0;
  if (options.gcMessages) argv[argc++] = argG;
  argv[argc++] = argH;
  argv[argc++] = heap;
  argv[argc++] = PackagePath;
  argv[argc] = nullptr;

  // The arena outlives a run, so it must be rewound before VelMain allocates again; blocks from
  // the previous run become invalid here.
  HaikuRewindArena();
  HaikuResetConsoleInput();
  InstructionBudget = options.instructionBudget;
  jmp_buf exitPoint;
  // volatile: read after the longjmp.
  volatile int status = -1;
  int jumped = setjmp(exitPoint);
  if (jumped == 0) {
    QuitRecovery = &exitPoint;
    status = VelMain(argc, argv);
  } else {
    // Jump values are the status plus one, since setjmp's direct return is 0: 1 means status 0, 2
    // means status 1.
    status = jumped - 1;
  }
  // exitPoint dies with this call, so no pointer to it may remain.
  QuitRecovery = nullptr;
  InstructionBudget = 0;
  if (status != 0 && status != 1) {
    fprintf(stderr, "vel ended with status %d\n", int(status));
    __builtin_trap();
  }
  return status;
}
