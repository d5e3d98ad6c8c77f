// Source positions in the fatal report (see positions.h).
//
// The source lines come from the package itself: velc -g stores the text of
// every line a position names, so nothing is opened or allocated here, the
// report does not depend on where the run is started or on the file having
// changed since it was compiled, and it can be made when the heap is in any
// state the report may meet.
#include "shell/positions.h"
#include <cstdint>
#include <cstdio>
#include "interp/funcstack.h"
#include "memory/heap.h"
#include "memory/symbol.h"
#include "package/loader.h"

bool StoppedBetweenInstructions = false;

namespace {

// The element of a CodeBlock that holds its positions, and the elements of
// the debugInfo frame.
constexpr uint32_t kCodeDebugInfo = 5;
constexpr uint32_t kDebugFile = 0, kDebugLines = 1, kDebugPositions = 2;
constexpr uint32_t kRecordSize = 12;

bool WholeInside(uintptr_t p, const uint8_t* from, const uint8_t* to) {
  uintptr_t lo = uintptr_t(from), hi = uintptr_t(to);
  if (!from || p < lo || p >= hi || hi - p < kHeaderSize) return false;
  uint32_t size = reinterpret_cast<const ObjHeader*>(p)->sizeWord >> 8;
  return size >= kHeaderSize && size <= hi - p;
}

// The object a Ref names, when all of it lies in the used heap or in the
// part data of a loaded package; null otherwise.
ObjHeader* WholeObject(Ref r) {
  if (!IsPointer(r) || !ArenaBase) return nullptr;
  uintptr_t p = uintptr_t(ArenaBase) + (r - 1);
  if (p & 7) return nullptr;
  bool ok = WholeInside(p, Heap, NextFree);
  for (int i = 0; !ok && i < NumPackages && i < kMaxPackages; i++)
    ok = WholeInside(p, Package[i], Package[i] ? Package[i] + PackageLength[i] : nullptr);
  return ok ? reinterpret_cast<ObjHeader*>(p) : nullptr;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// A binary whose class is a symbol named `cls` (ASCII case ignored).
ObjHeader* BinaryOfClass(Ref r, const char* cls) {
  ObjHeader* o = WholeObject(r);
  if (!o || GetObjPrimClass(o) != kBinaryFlags) return nullptr;
  ObjHeader* sym = WholeObject(o->classWord);
  if (!sym || sym->classWord != kSymbolClassMarker) return nullptr;
  const char* name = reinterpret_cast<const char*>(ObjectPayload(sym)) + 4;
  uint32_t size = GetObjectSize(sym);
  for (uint32_t i = 4;; i++, name++, cls++) {
    if (i >= size) return nullptr;  // no final NUL inside the symbol
    if (Upper(*name) != Upper(*cls)) return nullptr;
    if (!*cls) return o;
  }
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Position {
  ObjHeader* file;  // String
  ObjHeader* lines; // sourceLines
  uint32_t line, column;
};

// The position of entry i's instruction: the last record at or before it.
bool EntryPosition(int i, bool atPc, Position& out) {
  ObjHeader* fn = WholeObject(FuncStack[i].function);
  if (!fn || GetObjPrimClass(fn) != kFrameFlags || GetNumSlots(fn) <= kCodeDebugInfo) return false;
  ObjHeader* info = WholeObject(ObjectSlots(fn)[kCodeDebugInfo]);
  if (!info || GetObjPrimClass(info) != kFrameFlags || GetNumSlots(info) <= kDebugPositions) return false;
  Ref* slots = ObjectSlots(info);
  out.file = BinaryOfClass(slots[kDebugFile], "String");
  out.lines = BinaryOfClass(slots[kDebugLines], "sourceLines");
  ObjHeader* table = BinaryOfClass(slots[kDebugPositions], "positions");
  if (!out.file || !out.lines || !table) return false;
  // The running instruction is the one that ends at pc: the last record
  // that starts before pc covers it, as records start only at instructions.
  uint32_t pc = FuncStack[i].pc & 0xFFFF;
  const uint8_t* rec = ObjectPayload(table);
  uint32_t n = GetObjectSize(table) / kRecordSize;
  bool found = false;
  for (uint32_t k = 0; k < n; k++, rec += kRecordSize) {
    uint32_t start = BigEndian32(rec);
    if (atPc ? start > pc : start >= pc) break;
    out.line = BigEndian32(rec + 4);
    out.column = BigEndian32(rec + 8);
    found = true;
  }
  return found && out.line != 0;  // line 0: code of no source expression
}

// A String's characters as UTF-8, without its final 0.
void PutString(ObjHeader* s) {
  const uint8_t* p = ObjectPayload(s);
  uint32_t n = GetObjectSize(s) / 2;
  for (uint32_t k = 0; k < n; k++) {
    uint32_t c = uint32_t(p[2 * k]) << 8 | p[2 * k + 1];
    if (c == 0 && k == n - 1) break;
    uint32_t low = k + 1 < n ? (uint32_t(p[2 * k + 2]) << 8 | p[2 * k + 3]) : 0;
    if (c >= 0xD800 && c < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      k++;
      fputc(int(0xF0 | c >> 18), stderr);
      fputc(int(0x80 | ((c >> 12) & 0x3F)), stderr);
      fputc(int(0x80 | ((c >> 6) & 0x3F)), stderr);
      fputc(int(0x80 | (c & 0x3F)), stderr);
    } else if (c < 0x80) {
      fputc(int(c), stderr);
    } else if (c < 0x800) {
      fputc(int(0xC0 | c >> 6), stderr);
      fputc(int(0x80 | (c & 0x3F)), stderr);
    } else {
      fputc(int(0xE0 | c >> 12), stderr);
      fputc(int(0x80 | ((c >> 6) & 0x3F)), stderr);
      fputc(int(0x80 | (c & 0x3F)), stderr);
    }
  }
}

// The text of a line from a sourceLines binary, or null.
const uint8_t* FindLine(ObjHeader* lines, uint32_t line, uint32_t& length) {
  const uint8_t* p = ObjectPayload(lines);
  uint32_t size = GetObjectSize(lines), at = 0;
  while (size - at >= 8) {
    uint32_t number = BigEndian32(p + at), len = BigEndian32(p + at + 4);
    at += 8;
    if (len > size - at) return nullptr;
    if (number == line) {
      length = len;
      return p + at;
    }
    at += len;
  }
  return nullptr;
}

void PutSpaces(uint32_t n) {
  for (uint32_t k = 0; k < n; k++) fputc(' ', stderr);
}

// The line and a caret under the column, as velc shows a compile error: a
// line longer than 160 bytes is cut to a window around the column, with
// "..." where it was cut; otherwise tabs before the column are copied so
// that the caret lines up, and UTF-8 continuation bytes take no room.
void PutLineAndCaret(const uint8_t* text, uint32_t length, uint32_t column) {
  constexpr uint32_t kWindow = 160, kBefore = 80;
  if (length > kWindow) {
    uint32_t start = column > kBefore ? column - kBefore : 0;
    while (start > 0 && start < length && (text[start] & 0xC0) == 0x80) --start;
    if (start > length) start = length;
    uint32_t end = length - start < kWindow ? length : start + kWindow;
    if (start > 0) fputs("...", stderr);
    fwrite(text + start, 1, end - start, stderr);
    if (end < length) fputs("...", stderr);
    fputc('\n', stderr);
    uint32_t col = column - start + (start > 0 ? 3 : 0);
    PutSpaces(col > 0 ? col - 1 : 0);
    fputs("^\n", stderr);
    return;
  }
  fwrite(text, 1, length, stderr);
  fputc('\n', stderr);
  uint32_t col = 1;
  for (uint32_t k = 0; k < length && col < column; k++) {
    if ((text[k] & 0xC0) == 0x80) continue;
    fputc(text[k] == '\t' ? '\t' : ' ', stderr);
    ++col;
  }
  if (col < column) PutSpaces(column - col);
  fputs("^\n", stderr);
}

}  // namespace

void PrintSourcePositions(int top) {
  bool between = StoppedBetweenInstructions;
  StoppedBetweenInstructions = false;  // fuzz builds go on in the same process
  // Objects may be half moved while the collector slides them.
  if (CompactionUnderway) return;
  bool heading = false;
  for (int i = 0; i <= top && i < kFuncStackSize; i++) {
    Position pos;
    if (!EntryPosition(i, i == top && between, pos)) continue;
    if (!heading) fputs("\nSource positions:\n", stderr);
    heading = true;
    Ref name = FuncStack[i].name;
    fprintf(stderr, "%d: ", i);
    PutString(pos.file);
    fprintf(stderr, ":%u:%u: %s\n", pos.line, pos.column,
            IsSymbol(name) ? SymbolName(name) : "function name unknown");
    uint32_t length = 0;
    if (const uint8_t* text = FindLine(pos.lines, pos.line, length)) PutLineAndCaret(text, length, pos.column);
  }
}
