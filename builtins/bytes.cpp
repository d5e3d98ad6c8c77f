// Built-ins on binary objects and Strings: bytes, lengths, resizing,
// interning a String's text.
#include <cstring>
#include "builtins/console.h"
#include "builtins/igfn.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"

Ref IgfnStrLen() {
  Ref s = IgfnPar[0];
  if (!IsString(s)) Crash("IgfnStrLen: not a string");
  return IntegerToRef(StringLength(RefToObject(s)));
}

Ref IgfnIntern() {
  if (!IsString(IgfnPar[0])) Crash("IgfnIntern: expected a string");
  int32_t len = RefToInteger(IgfnStrLen());
  if (len > 254) Crash("IgfnIntern: string must be 254 or less characters long");
  char buffer[255];
  StringTo8Bit(IgfnPar[0], buffer, uint32_t(len));
  return Intern(buffer);
}

Ref IgfnExtractByte() {
  Ref obj = IgfnPar[0], offset = IgfnPar[1];
  if (!IsBinary(obj)) Crash("IgfnExtractByte: must be a binary object");
  if (!IsInteger(offset)) Crash("IgfnExtractByte: offset must be an integer");
  int32_t i = RefToInteger(offset);
  if (i < 0 || uint32_t(i) >= GetObjectSize(RefToObject(obj))) Crash("IgfnExtractByte: offset out of bounds");
  return IntegerToRef(ObjectPayload(RefToObject(obj))[i]);
}

Ref IgfnStuffByte() {
  Ref obj = IgfnPar[0], offset = IgfnPar[1], byte = IgfnPar[2];
  if (!IsBinary(obj)) Crash("IgfnStuffByte: must be a binary object");
  if (!IsInteger(offset) || !IsInteger(byte)) Crash("IgfnStuffByte: offset and data must be integers");
  if (IsReadOnly(obj)) Crash("IgfnStuffByte: read-only");
  int32_t i = RefToInteger(offset);
  if (i < 0 || uint32_t(i) >= GetObjectSize(RefToObject(obj))) Crash("IgfnStuffByte: offset out of bounds");
  if (RefToObject(obj)->classWord == kSymbolClassMarker) Crash("IgfnStuffByte: can't change a symbol");
  NoteBinaryWrite(RefToObject(obj));
  ObjectPayload(RefToObject(obj))[i] = uint8_t(RefToInteger(byte));
  return NILREF;
}

// An array holds at most this many slots: its payload must fit the 24-bit
// size field.
constexpr int32_t kMaxArrayLength = 4194300;

Ref IgfnSetLength() {
  Ref obj = IgfnPar[0], length = IgfnPar[1];
  if (!IsPointer(obj)) Crash("IgfnSetLength: can't resize immediate");
  if (IsReadOnly(obj)) Crash("IgfnSetLength: read-only");
  if (!IsInteger(length)) Crash("IgfnSetLength: length must be an integer");
  int32_t n = RefToInteger(length);
  if (n < 0 || n > kMaxPayload) Crash("IgfnSetLength: length must be from 0 to 16777203 bytes");
  ObjHeader* o = RefToObject(obj);
  uint32_t cls = GetObjPrimClass(o);
  if (cls == kBinaryFlags) {
    // A symbol's hash and name must stay whole.
    if (o->classWord == kSymbolClassMarker) Crash("IgfnSetLength: can't resize a symbol");
    uint32_t old = GetObjectSize(o);
    // A growth that needs no collection and moves nothing else is made in
    // place, as ResizeObject would make it.
    if (GrowInPlace(o, n) == kNotInPlace) {
      ResizeObject(o, n);
      o = RefToObject(IgfnPar[0]);
    }
    if (uint32_t(n) > old) memset(ObjectPayload(o) + old, 0, uint32_t(n) - old);
  } else if (cls == kArrayFlags) {
    if (n > kMaxArrayLength) Crash("IgfnSetLength: an array can hold at most 4194300 slots");
    uint32_t old = GetNumSlots(o);
    if (GrowInPlace(o, n * 4) == kNotInPlace) {
      ResizeObject(o, n * 4);
      o = RefToObject(IgfnPar[0]);
    }
    for (uint32_t i = old; i < uint32_t(n); i++) ObjectSlots(o)[i] = NILREF;
  } else {
    Crash("IgfnSetLength: object must be array or binary object");
  }
  return IgfnPar[0];
}

// Ends the run with a report whose message is the String's text, for
// library code written in NewtonScript that refuses its arguments
// ("SubStr: count is negative"). The text is cut at 255 characters.
Ref Igfn_Fatal() {
  if (!IsString(IgfnPar[0])) Crash("Igfn_Fatal: not a string");
  int32_t len = RefToInteger(IgfnStrLen());
  if (len > 255) len = 255;
  char buffer[256];
  StringTo8Bit(IgfnPar[0], buffer, uint32_t(len));
  Crash(buffer);
}
