// Native calls: Handles, the HaikuFunction frame, type conversions and the
// built-ins _HaikuDLOpen and _HaikuDLClose.
//
// An argument is a machine word and a Handle holds one full native pointer
// (its payload is kHaikuWordSize bytes, native byte order): on 32-bit x86
// the 32-bit words of the cdecl call, on x86-64 the 64-bit ones, where
// integers are sign-extended to the whole word.
#include "native/native.h"
#include <cstdio>
#include <cstring>
#include "builtins/console.h"
#include "builtins/igfn.h"
#include "host/haiku.h"
#include "interp/decoded.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"

namespace {
const char* const kNativeTypes[] = {"binary", "char", "handle", "int8", "int16",
                                    "int32", "uint8", "uint16", "uint32", "void"};
enum { kBinary, kChar, kHandleType, kInt8, kInt16, kInt32, kUInt8, kUInt16, kUInt32, kVoid, kNumNativeTypes };

NativeWord ArgumentBlock[kMaxNativeArgs];
}  // namespace

bool IsHandle(Ref r) {
  return IsBinary(r) && GetObjectSize(RefToObject(r)) == kHaikuWordSize &&
         SymbolMatchesString(RefToObject(r)->classWord, "Handle");
}

NativeWord GetHandle(Ref r) {
  if (r == NILREF) return 0;
  NativeWord w;
  memcpy(&w, ObjectPayload(RefToObject(r)), sizeof w);
  return w;
}

Ref MakeHandle(NativeWord word) {
  if (word == 0) return NILREF;
  PushRef(Intern("Handle"));
  ObjHeader* o = AllocateObject(kHaikuWordSize, kBinaryFlags);
  o->classWord = PopRef();
  memcpy(ObjectPayload(o), &word, sizeof word);
  return PointerToRef(o);
}

int ResolveNativeType(Ref symbol) {
  for (int code = 0; code < kNumNativeTypes; code++)
    if (SymbolMatchesString(symbol, kNativeTypes[code])) return code;
  CrashWith("ResolveNativeType: unsupported type ", IsSymbol(symbol) ? SymbolName(symbol) : "(not a symbol)");
}

bool CheckNativeParameterType(Ref value, int code) {
  switch (code) {
    case kBinary: return value == NILREF || IsBinary(value);
    case kChar: return IsCharacter(value);
    case kHandleType: return value == NILREF || IsHandle(value);
    case kInt8: case kInt16: case kInt32: case kUInt8: case kUInt16: case kUInt32: return IsInteger(value);
    default: Crash("CheckNativeParameterType: incorrect input type");
  }
}

// The payload address of a binary argument. The native may write through
// it, during this call or a later one: the binary is marked, so that forms
// made of its bytes are dropped after native calls (interp/decoded.h).
static NativeWord BinaryArgument(Ref value) {
  if (value == NILREF) return 0;
  ObjHeader* o = RefToObject(value);
  NoteNativeBinary(o);
  return reinterpret_cast<NativeWord>(ObjectPayload(o));
}

static NativeWord ArgumentWord(Ref value, int code) {
  switch (code) {
    case kBinary: return BinaryArgument(value);
    case kChar: return RefToCharacter(value) & 0xFF;
    case kHandleType: return GetHandle(value);
    case kUInt32: return NativeWord(value >> 2);
    default: return NativeWord(intptr_t(RefToInteger(value)));
  }
}

Ref NativeTypeToRef(NativeWord result, int code) {
  uint32_t word = uint32_t(result);  // integer results are 32-bit words
  switch (code) {
    case kChar: return CharacterToRef(word & 0xFF);
    case kHandleType: return MakeHandle(result);
    case kInt8: return IntegerToRef(int8_t(word));
    case kInt16: return IntegerToRef(int16_t(word));
    case kInt32: case kUInt32: return IntegerToRef(int32_t(word));
    case kUInt8: return IntegerToRef(uint8_t(word));
    case kUInt16: return IntegerToRef(uint16_t(word));
    case kVoid: return IntegerToRef(0);
    default: Crash("NativeTypeToRef: invalid output type");
  }
}

uint32_t ConvertNativeParameters(Ref in, NativeWord* block, uint32_t count) {
  uint32_t n = count - 1;
  int32_t handleAt = RefSP - int32_t(count) + 1;
  for (uint32_t i = 0; i < n; i++) {
    if (i == kMaxNativeArgs) Crash("ConvertNativeParameters: too many parameters");
    Ref value = RefStack[handleAt + 1 + int32_t(i)];
    int code = ResolveNativeType(ObjectSlots(RefToObject(in))[i]);
    if (!CheckNativeParameterType(value, code)) Crash("ConvertNativeParameters: wrong parameter type");
    block[i] = ArgumentWord(value, code);
  }
  RefSP -= int32_t(count);
  return n;
}

Ref HaikuCallHaikuFunction(Ref function, uint32_t count) {
  ObjHeader* f = RefToObject(function);
  if (GetNumSlots(f) < 4) Crash("HaikuCallHaikuFunction: malformed function frame");
  Ref name = ObjectSlots(f)[1];
  Ref in = ObjectSlots(f)[2];
  if (!IsArray(in)) Crash("HaikuCallHaikuFunction: function's \"in\" slot must be an array");
  if (count != GetNumSlots(RefToObject(in)) + 1) Crash("HaikuCallHaikuFunction: wrong number of parameters");
  if (RefSP + 1 < int32_t(count)) Crash("HaikuCallHaikuFunction: fewer arguments on the stack than the call passes");
  Ref handle = RefStack[RefSP - int32_t(count) + 1];
  if (!IsHandle(handle)) Crash("HaikuCallHaikuFunction: expected a handle");
  if (!IsSymbol(name)) Crash("HaikuCallHaikuFunction: function name is not a symbol");
  void* address = HaikuDLSym(reinterpret_cast<void*>(GetHandle(handle)), SymbolName(name));
  if (!address) CrashWith("HaikuCallHaikuFunction: can't find function ", SymbolName(name));
  uint32_t n = ConvertNativeParameters(in, ArgumentBlock, count);
  // Nothing is allocated from here until the native function returns, so
  // binary payload addresses in the block stay valid.
  NativeWord result = HaikuCallHaikuFunctionExec(address, ArgumentBlock, n);
  // The native may have written into any binary it was given, now or
  // before (it may keep the address).
  DecodedFormsAfterNative();
  // The frame may be a package object or a heap object no root holds; the
  // result type is read before anything allocates.
  function = ObjectSlots(RefToObject(function))[3];
  return NativeTypeToRef(result, ResolveNativeType(function));
}

Ref Igfn_HaikuDLOpen() {
  if (!IsString(IgfnPar[0])) Crash("Igfn_HaikuDLOpen: expected a string");
  int32_t len = RefToInteger(IgfnStrLen());
  if (len > 255) Crash("Igfn_HaikuDLOpen: filename too long");
  char path[256];
  StringTo8Bit(IgfnPar[0], path, uint32_t(len));
  void* lib = HaikuDLOpen(path);
  if (!lib) return NILREF;
  return MakeHandle(reinterpret_cast<NativeWord>(lib));
}

Ref Igfn_HaikuDLClose() {
  if (!IsHandle(IgfnPar[0])) Crash("Igfn_HaikuDLClose: expected a handle");
  HaikuDLClose(reinterpret_cast<void*>(GetHandle(IgfnPar[0])));
  return NILREF;
}
