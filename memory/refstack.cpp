// Reference stack storage. Owns RefStack and RefSP.
#include "memory/refstack.h"

Ref RefStack[kRefStackSize];
int32_t RefSP = -1;

// Fewer than two entries is reported as an underflow rather than touching
// memory below the stack.
void RefStackSwap() {
  if (RefSP < 1) Crash("PopRef: Ref stack underflow");
  Ref t = RefStack[RefSP];
  RefStack[RefSP] = RefStack[RefSP - 1];
  RefStack[RefSP - 1] = t;
}
