// The run sequence of the machine, callable from tests and fuzz harnesses.
#pragma once
#include <cstdint>

void PrintUsage(char prefix);
const char* CheckParameter(const char* text);
int VelMain(int argc, char** argv);
// Obtains the heap block of that size (with the hidden room of growing
// objects when the arena has it) and sets up the heap, or ends the run with
// "main: can't allocate memory for heap".
void MakeHeap(int32_t heapSize);
