// PrintRef and the built-ins that print or make text: Print, Write,
// _PrintFrameMap, _RealNumberStr, _SymbolName.
#include <cmath>
#include <cstring>
#include "builtins/console.h"
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "host/haiku.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"

namespace {
int NestingCounter = -1;
char RealText[20];

// The console is 8-bit: the low byte of a code, carriage return as line feed.
inline void PutConsoleChar(uint32_t code, FILE* stream) {
  uint8_t c = uint8_t(code);
  putc(c == 13 ? 10 : c, stream);
}

int32_t PrintDepth() {
  // The symbol is held by the globals frame's map, so this finds it
  // without allocating.
  Ref depth = GetSlot(GlobalsRef, Intern("printDepth"));
  return IsInteger(depth) ? RefToInteger(depth) : 0;
}

void PrintBinary(Ref value, FILE* stream, bool printForm) {
  ObjHeader* o = RefToObject(value);
  if (IsString(value)) {
    Ref saved = IgfnPar[0];
    IgfnPar[0] = value;
    int32_t len = RefToInteger(IgfnStrLen());
    IgfnPar[0] = saved;
    if (printForm) putc('"', stream);
    const uint8_t* p = ObjectPayload(o);
    for (int32_t i = 0; i < len; i++) PutConsoleChar(p[2 * i + 1], stream);
    if (printForm) putc('"', stream);
  } else if (IsReal(value)) {
    fputs(RealNumberStr(value), stream);
  } else if (o->classWord == kSymbolClassMarker) {
    fputs(SymbolName(value), stream);
  } else {
    putc('<', stream);
    if (!IsSymbol(o->classWord)) fputs("Binary, class ", stream);
    PrintRef(o->classWord, stream, true);
    fprintf(stream, ", length %u>", GetObjectSize(o));
  }
}

void PrintArray(Ref value, FILE* stream) {
  int32_t limit = PrintDepth();
  if (NestingCounter > limit) {
    fputs("<array>", stream);
    return;
  }
  ObjHeader* o = RefToObject(value);
  putc('[', stream);
  if (o->classWord != NILREF && !SymbolMatchesString(o->classWord, "array")) {
    PrintRef(o->classWord, stream, true);
    fputs(": ", stream);
  }
  uint32_t n = GetNumSlots(o);
  for (uint32_t i = 0; i < n; i++) {
    if (i) fputs(", ", stream);
    PrintRef(ObjectSlots(o)[i], stream, true);
  }
  putc(']', stream);
}
}  // namespace

// Deep nesting (an array holding itself with a large print depth, a
// binary whose class is itself) is cut off before it can exhaust the
// machine stack: an array deeper than kMaxPrintNesting writes "<array>";
// a binary deeper than any array element can be (so only along a chain of
// classes) writes "<binary>".
constexpr int kMaxPrintNesting = 256;

void PrintRef(Ref value, FILE* stream, bool printForm) {
  NestingCounter++;
  if (IsInteger(value)) {
    fprintf(stream, "%d", int(RefToInteger(value)));
  } else if (value == NILREF) {
    fputs("NIL", stream);
  } else if (value == TRUEREF) {
    fputs("TRUE", stream);
  } else if (IsCharacter(value)) {
    if (printForm) putc('$', stream);
    PutConsoleChar(RefToCharacter(value), stream);
  } else if (IsImmediate(value)) {
    fprintf(stream, "#%X", unsigned(value));
  } else if (IsPointer(value)) {
    switch (GetObjPrimClass(RefToObject(value))) {
      case kBinaryFlags:
        if (NestingCounter > kMaxPrintNesting + 1)
          fputs("<binary>", stream);
        else
          PrintBinary(value, stream, printForm);
        break;
      case kFrameFlags:
        fputs("<frame>", stream);
        break;
      case kArrayFlags:
        if (NestingCounter > kMaxPrintNesting)
          fputs("<array>", stream);
        else
          PrintArray(value, stream);
        break;
    }
  }
  NestingCounter--;
}

const char* RealNumberStr(Ref real) {
  double x = GetReal(real);
  if (std::isinf(x)) return std::signbit(x) ? "-1.#INF0" : "1.#INF0";
  if (std::isnan(x)) return std::signbit(x) ? "-1.#IND0" : "1.#QNAN";
  snprintf(RealText, sizeof RealText, "%g", x);
  return RealText;
}

Ref StringFrom8Bit(const char* text) {
  PushRef(Intern("String"));
  size_t n = strlen(text);
  ObjHeader* o = AllocateObject(int32_t(2 * n), kBinaryFlags);
  o->classWord = PopRef();
  uint8_t* p = ObjectPayload(o);
  for (size_t i = 0; i < n; i++) {
    p[2 * i] = 0;
    p[2 * i + 1] = uint8_t(text[i]);
  }
  return PointerToRef(o);
}

void StringTo8Bit(Ref string, char* destination, uint32_t count) {
  const uint8_t* p = ObjectPayload(RefToObject(string));
  for (uint32_t i = 0; i < count; i++) destination[i] = char(p[2 * i + 1]);
  destination[count] = 0;
}

Ref IgfnPrint() {
  PrintRef(IgfnPar[0], stdout, true);
  putc('\n', stdout);
  return NILREF;
}

Ref IgfnWrite() {
  PrintRef(IgfnPar[0], stdout, false);
  return NILREF;
}

Ref Igfn_PrintFrameMap() {
  if (!IsFrame(IgfnPar[0])) {
    fputs("*** Igfn_PrintFrameMap: Not a frame\n", stderr);
    return NILREF;
  }
  Ref frame = IgfnPar[0];
  Ref map = RefToObject(frame)->classWord;
  if (IsArray(map)) {
    uint32_t n = GetNumSlots(RefToObject(map));
    for (uint32_t i = 1; i < n; i++) {
      IgfnPar[0] = ObjectSlots(RefToObject(map))[i];
      IgfnWrite();
      putc('\t', stdout);
    }
  }
  IgfnPar[0] = frame;
  putc('\n', stdout);
  return TRUEREF;
}

Ref Igfn_RealNumberStr() {
  if (!IsReal(IgfnPar[0])) Crash("Igfn_RealNumberStr: not a real");
  char text[32];
  strcpy(text, RealNumberStr(IgfnPar[0]));
  return StringFrom8Bit(text);
}

// A symbol name is at most what an object can hold; it is copied out of
// the heap because making the String may move the symbol.
Ref Igfn_SymbolName() {
  if (!IsSymbol(IgfnPar[0])) Crash("Igfn_SymbolName: not a symbol");
  static char name[kMaxPayload];
  // Only the name is copied: strncpy would fill the rest of the buffer
  // with zeros on every call.
  const char* text = SymbolName(IgfnPar[0]);
  size_t length = strnlen(text, sizeof name - 1);
  memcpy(name, text, length);
  name[length] = 0;
  return StringFrom8Bit(name);
}

Ref Igfn_GetChar() {
  int c = HaikuReadConsoleByte();
  if (c < 0) return NILREF;
  return CharacterToRef(c == 10 ? 13 : uint32_t(c));
}
