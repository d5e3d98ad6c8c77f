// The native library bridge: Handles, HaikuFunction frames and calls into
// shared libraries.
#pragma once
#include <cstdint>
#include "host/haiku.h"
#include "memory/ref.h"

constexpr int kMaxNativeArgs = 16;
// An argument word and a Handle's payload: the host's machine word, 4 bytes
// on 32-bit x86 and 8 on x86-64.
typedef HaikuWord NativeWord;

// Consumes the count arguments of the call (the Handle first) and returns
// the converted result. May collect (only after the native function ran).
Ref HaikuCallHaikuFunction(Ref function, uint32_t count);
uint32_t ConvertNativeParameters(Ref in, NativeWord* block, uint32_t count);
int ResolveNativeType(Ref symbol);
bool CheckNativeParameterType(Ref value, int code);
Ref NativeTypeToRef(NativeWord word, int code);
NativeWord HaikuCallHaikuFunctionExec(void* function, const NativeWord* block, uint32_t n);
// May collect.
Ref MakeHandle(NativeWord word);
NativeWord GetHandle(Ref r);
bool IsHandle(Ref r);
