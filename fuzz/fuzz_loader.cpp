// The package loader on arbitrary file bytes, and the run that follows
// when a file loads: vel -H 4096 file, with an instruction budget so that
// a script that loops ends with a fatal report.
#include <cstddef>
#include <cstdint>
#include "fuzz/vel_run.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VelRunInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VelRunOptions options;
  options.heapSize = 4096;
  options.instructionBudget = 20000;
  RunVelOnPackage(data, size, options);
  return 0;
}
