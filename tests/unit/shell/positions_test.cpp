// Source positions in the fatal report: which instruction each entry
// names, how the line and caret are shown (as velc shows a compile error),
// and that debug data of the wrong shape is shown as no positions.
#include <functional>
#include <optional>
#include <string>
#include "machine_fixture.h"
#include "shell/fatal.h"
#include "shell/positions.h"
#include "tools/velc/source.h"

namespace {

using pkgformat::SourceLine;
using pkgformat::SourcePosition;
using pkgformat::Value;

// A CodeBlock of eight one-byte instructions with the given debugInfo
// frame slots, or none.
struct Debug {
  Value file, lines, positions;
};

pkgformat::ObjectId AddFunction(pkgformat::Package& pkg, std::optional<Debug> d) {
  pkgformat::CodeBlockContents c;
  c.instructions.assign(8, 0x22);  // push-constant nil
  if (d)
    c.debugInfo = Value::Ptr(pkg.AddFrame({{"file", d->file}, {"lines", d->lines}, {"positions", d->positions}}));
  return pkg.AddCodeBlock(c);
}

Debug WellFormed(pkgformat::Package& pkg, const std::vector<SourcePosition>& positions,
                 const std::vector<SourceLine>& lines) {
  return {Value::Ptr(pkg.AddString("t.ns")),
          Value::Ptr(pkg.AddBinary(pkg.Sym("sourceLines"), pkgformat::EncodeSourceLines(lines))),
          Value::Ptr(pkg.AddBinary(pkg.Sym("positions"), pkgformat::EncodePositions(positions)))};
}

// Loads the package and ends the run with entries (function, pc, name).
struct Entry {
  pkgformat::ObjectId function;
  uint32_t pc;
  const char* name;
};

void CrashWithEntries(pkgformat::Package& pkg, const std::vector<Entry>& entries, bool between = false) {
  pkg.AddRoot(Value::Nil());
  std::vector<Ref> refs = LoadTestPackage(pkg);
  FuncSP = int32_t(entries.size()) - 1;
  for (size_t i = 0; i < entries.size(); i++)
    FuncStack[i] = FuncEntry{refs[entries[i].function], entries[i].pc, NILREF, NILREF, NILREF,
                             entries[i].name ? Intern(entries[i].name) : NILREF};
  StoppedBetweenInstructions = between;
  Crash("X: failed");
}

#define EXPECT_REPORT(statement, text) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(1), ::testing::Eq(std::string(text)))

// Records at pc 0 (line 1), 2 (line 2, column 5), 5 (line 0) and 6 (line 3).
const std::vector<SourcePosition> kTable = {{0, 1, 1}, {2, 2, 5}, {5, 0, 0}, {6, 3, 2}};
const std::vector<SourceLine> kLines = {{1, "first"}, {2, "the second"}, {3, "third"}};

}  // namespace

TEST_F(MachineTest, EachEntryShowsTheInstructionBeforeItsNextPc) {
  pkgformat::Package pkg;
  pkgformat::ObjectId f = AddFunction(pkg, WellFormed(pkg, kTable, kLines));
  // pc 3: the instruction at 2 was running (record 2); pc 2: the one at 1
  // (record 0); pc 7: the one at 6.
  EXPECT_REPORT(CrashWithEntries(pkg, {{f, 3, "Outer"}, {f, 2, nullptr}, {f, 7, "Inner"}}),
                "X: failed\n\nFunction stack:\n"
                "0: Outer (next PC = 0x3)\n1: function name unknown (next PC = 0x2)\n2: Inner (next PC = 0x7)\n"
                "\nSource positions:\n"
                "0: t.ns:2:5: Outer\nthe second\n    ^\n"
                "1: t.ns:1:1: function name unknown\nfirst\n^\n"
                "2: t.ns:3:2: Inner\nthird\n ^\n");
}

TEST_F(MachineTest, EntriesWithoutPositionsAreLeftOut) {
  pkgformat::Package pkg;
  pkgformat::ObjectId with = AddFunction(pkg, WellFormed(pkg, kTable, kLines));
  pkgformat::ObjectId without = AddFunction(pkg, std::nullopt);
  // pc 0 names no instruction; pc 6 ends in code of line 0 (velc's own).
  EXPECT_REPORT(CrashWithEntries(pkg, {{without, 4, "A"}, {with, 0, "B"}, {with, 6, "C"}, {with, 4, "D"}}),
                "X: failed\n\nFunction stack:\n"
                "0: A (next PC = 0x4)\n1: B (next PC = 0x0)\n2: C (next PC = 0x6)\n3: D (next PC = 0x4)\n"
                "\nSource positions:\n3: t.ns:2:5: D\nthe second\n    ^\n");
  // No entry with positions: exactly the report without them.
  pkgformat::Package plain;
  pkgformat::ObjectId g = AddFunction(plain, std::nullopt);
  EXPECT_REPORT(CrashWithEntries(plain, {{g, 1, "A"}}), "X: failed\n\nFunction stack:\n0: A (next PC = 0x1)\n");
}

TEST_F(MachineTest, TheFileNameIsWrittenAsUtf8) {
  pkgformat::Package pkg;
  Debug d = WellFormed(pkg, kTable, kLines);
  d.file = Value::Ptr(pkg.AddString("d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC\xF0\x9F\x99\x82.ns"));
  pkgformat::ObjectId f = AddFunction(pkg, d);
  EXPECT_REPORT(CrashWithEntries(pkg, {{f, 1, "A"}}),
                "X: failed\n\nFunction stack:\n0: A (next PC = 0x1)\n\nSource positions:\n"
                "0: d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC\xF0\x9F\x99\x82.ns:1:1: A\nfirst\n^\n");
}

TEST_F(MachineTest, StoppedBetweenInstructionsTheCurrentEntryShowsTheNextOne) {
  pkgformat::Package pkg;
  pkgformat::ObjectId f = AddFunction(pkg, WellFormed(pkg, kTable, kLines));
  // Only the current entry: the one below waits for its call as always.
  EXPECT_REPORT(CrashWithEntries(pkg, {{f, 2, "Caller"}, {f, 2, "Loop"}}, true),
                "X: failed\n\nFunction stack:\n0: Caller (next PC = 0x2)\n1: Loop (next PC = 0x2)\n"
                "\nSource positions:\n0: t.ns:1:1: Caller\nfirst\n^\n1: t.ns:2:5: Loop\nthe second\n    ^\n");
}

TEST_F(MachineTest, DebugDataOfTheWrongShapeGivesNoPositions) {
  const std::string plain = "X: failed\n\nFunction stack:\n0: F (next PC = 0x3)\n";
  struct Case {
    const char* what;
    std::function<Debug(pkgformat::Package&)> make;
  };
  const std::vector<Case> cases = {
      {"positions of another class",
       [](pkgformat::Package& p) {
         Debug d = WellFormed(p, kTable, kLines);
         d.positions = Value::Ptr(p.AddBinary(p.Sym("instructions"), pkgformat::EncodePositions(kTable)));
         return d;
       }},
      {"positions not a binary",
       [](pkgformat::Package& p) {
         Debug d = WellFormed(p, kTable, kLines);
         d.positions = Value::Ptr(p.AddArray(p.Sym("positions"), {Value::Int(0)}));
         return d;
       }},
      {"file an integer",
       [](pkgformat::Package& p) {
         Debug d = WellFormed(p, kTable, kLines);
         d.file = Value::Int(7);
         return d;
       }},
      {"lines nil",
       [](pkgformat::Package& p) {
         Debug d = WellFormed(p, kTable, kLines);
         d.lines = Value::Nil();
         return d;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pkgformat::Package pkg;
    pkgformat::ObjectId f = AddFunction(pkg, c.make(pkg));
    EXPECT_REPORT(CrashWithEntries(pkg, {{f, 3, "F"}}), plain);
  }
  // A debugInfo slot that is not a frame.
  pkgformat::Package pkg;
  pkgformat::CodeBlockContents c;
  c.instructions.assign(8, 0x22);
  c.debugInfo = Value::Int(1);
  pkgformat::ObjectId f = pkg.AddCodeBlock(c);
  EXPECT_REPORT(CrashWithEntries(pkg, {{f, 3, "F"}}), plain);
}

// Debug data made in the heap: shown when it is whole, left out when a
// Ref names what is no object (past the used heap, not aligned, or a
// header whose size runs past the heap).
Ref HeapBinary(const char* cls, const std::vector<uint8_t>& bytes) {
  Ref sym = Intern(cls);
  Ref b = NewBinary(uint32_t(bytes.size()), 0, sym);
  memcpy(ObjectPayload(RefToObject(b)), bytes.data(), bytes.size());
  return b;
}

Ref HeapDebugInfo() {
  std::vector<uint8_t> name = {0, 'h', 0, '.', 0, 'n', 0, 's', 0, 0};
  Ref file = HeapBinary("String", name);
  Ref lines = HeapBinary("sourceLines", pkgformat::EncodeSourceLines({{4, "made here"}}));
  Ref table = HeapBinary("positions", pkgformat::EncodePositions({{0, 4, 6}}));
  return NewSlotted(kFrameFlags, {file, lines, table});
}

void CrashInHeapFunction(Ref debug) {
  Ref fn = NewSlotted(kFrameFlags, {NILREF, NILREF, NILREF, NILREF, NILREF, debug});
  FuncSP = 0;
  FuncStack[0] = FuncEntry{fn, 3, NILREF, NILREF, NILREF, Intern("F")};
  Crash("X: failed");
}

void CrashInFakeFrame() {
  Ref debug = HeapDebugInfo();
  Ref b = NewBinary(40, 0);
  uint8_t* fake = ObjectPayload(RefToObject(b)) + 4;
  reinterpret_cast<ObjHeader*>(fake)->sizeWord = (0xFFFFFFu << 8) | kFrameFlags;
  ObjectSlots(reinterpret_cast<ObjHeader*>(fake))[5] = debug;
  FuncSP = 0;
  FuncStack[0] = FuncEntry{PointerToRef(fake), 3, NILREF, NILREF, NILREF, Intern("F")};
  Crash("X: failed");
}

TEST_F(MachineTest, DebugDataInTheHeapIsReadOnlyWhereItIsWhole) {
  const std::string plain = "X: failed\n\nFunction stack:\n0: F (next PC = 0x3)\n";
  EXPECT_REPORT(CrashInHeapFunction(HeapDebugInfo()),
                plain + "\nSource positions:\n0: h.ns:4:6: F\nmade here\n     ^\n");
  EXPECT_REPORT(CrashInHeapFunction(PointerToRef(NextFree + 64)), plain);
  EXPECT_REPORT(CrashInHeapFunction(PointerToRef(NextFree - 4)), plain);
  EXPECT_REPORT(CrashInHeapFunction(NewSlotted(kFrameFlags, {NILREF, NILREF, PointerToRef(NextFree + 8)})), plain);
  // A frame header inside a binary's payload, its slot 5 the whole debug
  // data, but its size running past the heap.
  EXPECT_REPORT(CrashInFakeFrame(), plain);
}

TEST_F(MachineTest, APositionWithoutItsLineShowsOnlyWhereItIs) {
  pkgformat::Package pkg;
  // The last record of the lines claims more bytes than there are: line 2
  // is not found, the lines before it still are.
  std::vector<uint8_t> lines = pkgformat::EncodeSourceLines({{1, "first"}, {2, "the second"}});
  lines.resize(lines.size() - 3);
  Debug d = WellFormed(pkg, kTable, {});
  d.lines = Value::Ptr(pkg.AddBinary(pkg.Sym("sourceLines"), lines));
  pkgformat::ObjectId f = AddFunction(pkg, d);
  EXPECT_REPORT(CrashWithEntries(pkg, {{f, 1, "A"}, {f, 3, "B"}}),
                "X: failed\n\nFunction stack:\n0: A (next PC = 0x1)\n1: B (next PC = 0x3)\n"
                "\nSource positions:\n0: t.ns:1:1: A\nfirst\n^\n1: t.ns:2:5: B\n");
}

// The line and caret are those of velc's compile errors, tabs, UTF-8 and
// the window around the column of a long line included.
TEST_F(MachineTest, LineAndCaretAreShownAsVelcShowsThem) {
  const std::string longLine = std::string(100, 'a') + "\xC3\xA9" + std::string(150, 'b');
  struct Case {
    std::string text;
    uint32_t column;
  } cases[] = {
      {"\tx := y + z;", 8},   {"\t\tdeep", 3},          {"caf\xC3\xA9 + 1", 7},
      {longLine, 10},         {longLine, 120},          {longLine, 240},
      {std::string(160, 'c'), 160},                     {std::string(161, 'c'), 161},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    velc::SourceFile file{"t.ns", "first\n" + c.text + "\n"};
    velc::Diagnostics diag;
    diag.Error(&file, velc::Loc{2, c.column, 0}, "m");
    std::string velcText = diag.Format();
    std::string shown = velcText.substr(velcText.find('\n') + 1);  // line and caret

    pkgformat::Package pkg;
    pkgformat::ObjectId f = AddFunction(pkg, WellFormed(pkg, {{0, 2, c.column}}, {{2, c.text}}));
    EXPECT_REPORT(CrashWithEntries(pkg, {{f, 1, "F"}}),
                  "X: failed\n\nFunction stack:\n0: F (next PC = 0x1)\n\nSource positions:\n0: t.ns:2:" +
                      std::to_string(c.column) + ": F\n" + shown);
  }
}
