// Running the whole machine inside a fuzz harness: a package given as
// bytes is handed to VelMain through an in-memory file, the fatal exit
// comes back here instead of ending the process, and anything but the
// statuses 0 and 1 stops the fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct VelRunOptions {
  int heapSize = 4096;
  bool gcMessages = false;          // -G
  uint64_t instructionBudget = 20000;
};

// Runs vel on one package file whose bytes are `data`; returns the exit
// status. Traps (a fuzzer finding) when the status is neither 0 nor 1.
int RunVelOnPackage(const uint8_t* data, size_t size, const VelRunOptions& options);

// Once per process: standard output and input on /dev/null (Print output
// is noise; _GetChar must not block). VEL_FUZZ_VERBOSE=1 in the
// environment keeps standard output, for reproducing a finding.
void VelRunInitialize();
