// The reference stack: the interpreter's operand stack and the place where
// Refs are kept across anything that may allocate (a root of the heap).
#pragma once
#include "memory/ref.h"
#include "shell/fatal.h"

constexpr int kRefStackSize = 32;
extern Ref RefStack[kRefStackSize];
extern int32_t RefSP;  // index of the top entry; -1 when empty

inline void PushRef(Ref r) {
  if (__builtin_expect(RefSP >= kRefStackSize - 1, 0)) Crash("PushRef: Ref stack overflow");
  RefStack[++RefSP] = r;
}
inline Ref PopRef() {
  if (__builtin_expect(RefSP < 0, 0)) Crash("PopRef: Ref stack underflow");
  return RefStack[RefSP--];
}
// The entry n places below the top (0 is the top), or the underflow report
// when the stack holds fewer.
inline Ref& RefStackAt(int n) {
  if (__builtin_expect(RefSP - n < 0, 0)) Crash("PopRef: Ref stack underflow");
  return RefStack[RefSP - n];
}
// Drops n entries at once.
inline void RefStackDrop(int n) {
  if (__builtin_expect(RefSP + 1 < n, 0)) Crash("PopRef: Ref stack underflow");
  RefSP -= n;
}
void RefStackSwap();
