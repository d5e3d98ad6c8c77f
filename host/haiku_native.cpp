// The dynamic loader and the call into a native function with up to 16
// word-sized arguments under the host's C calling convention (libffi): on
// 32-bit x86 cdecl, every word on the stack, the result from EAX; on x86-64
// the System V convention, the result from RAX.
#include <dlfcn.h>
#include <ffi.h>
#include "host/haiku.h"
#include "native/native.h"
#include "shell/fatal.h"

#ifdef VEL_FUZZ
// Fuzzed bytecode must not reach the host's libraries, whose Handles it
// can forge (one of zero bytes is the whole process to dlsym): no library
// opens and none is closed. A function is found in every library word but
// 0, at a stand-in address, so that the argument and result conversions
// still run; the call hands back its first argument word.
void* HaikuDLOpen(const char*) { return nullptr; }
void* HaikuDLSym(void* library, const char*) {
  static char standIn;
  return library ? &standIn : nullptr;
}
void HaikuDLClose(void*) {}
#else
// Lazy binding, symbols kept local to the library: the mode that stands for
// the machine's mode value 0 on this host.
void* HaikuDLOpen(const char* path) { return dlopen(path, RTLD_LAZY | RTLD_LOCAL); }
void* HaikuDLSym(void* library, const char* name) { return dlsym(library, name); }
void HaikuDLClose(void* library) { dlclose(library); }
#endif

NativeWord HaikuCallHaikuFunctionExec(void* function, const NativeWord* block, uint32_t n) {
#ifdef VEL_FUZZ
  (void)function;
  return n ? block[0] : 0;
#else
  static ffi_type* types[kMaxNativeArgs];
  static void* values[kMaxNativeArgs];
  ffi_type* word = sizeof(NativeWord) == 8 ? &ffi_type_uint64 : &ffi_type_uint32;
  for (uint32_t i = 0; i < n; i++) {
    types[i] = word;
    values[i] = const_cast<NativeWord*>(&block[i]);
  }
  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, n, word, types) != FFI_OK)
    Crash("HaikuCallHaikuFunctionExec: can't prepare the call");
  ffi_arg result = 0;
  ffi_call(&cif, reinterpret_cast<void (*)()>(function), &result, values);
  return NativeWord(result);
#endif
}
