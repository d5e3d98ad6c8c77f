// The run sequence of the machine, callable from tests and fuzz harnesses.
#pragma once
#include <cstdint>

void PrintUsage(char prefix);
const char* CheckParameter(const char* text);
int VelMain(int argc, char** argv);
// The state of a run before its first package: no packages, empty stacks,
// the interrupt handler installed and the arena reserved (or the report
// "main: can't allocate memory for heap").
void BeginRun(uint32_t cfgFlags);
// Obtains the heap block of that size (with the hidden room of growing
// objects when the arena has it) and sets up the heap, or ends the run with
// "main: can't allocate memory for heap".
void MakeHeap(int32_t heapSize);
