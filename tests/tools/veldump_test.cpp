// veldump: the disassembler, the readable dump, and the velasm round trip
// (package -> veldump --asm -> velasm -> the same bytes).
#include <gtest/gtest.h>

#include <random>

#include "tools/pkgformat/pkgformat.h"
#include "tools/velasm/parser.h"
#include "tools/veldump/dump.h"

using namespace pkgformat;

namespace {

// Failures are recorded but do not stop the caller, which then gets whatever bytes there are,
// possibly none. Malformed packages pass through here as well, since Write lays them out as the
// source describes them.
std::vector<uint8_t> Build(const std::string& src) {
  Package pkg;
  velasm::ParseError err;
  EXPECT_TRUE(velasm::AssembleSource(src, pkg, err))
      << err.loc.line << ":" << err.loc.column << ": " << err.message << "\n" << src;
  std::vector<uint8_t> bytes;
  std::string werr;
  EXPECT_TRUE(Write(pkg, bytes, &werr)) << werr;
  return bytes;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The dump tests below expect exact offsets and sizes for this program, such as @o112 and 760
// bytes. A change to the text moves them, and the expected lines have to be updated with it.
const char kHello[] = R"(
part {
  devInstallScript: func(part, remove) {
    push-literal "Hello"
    push-literal 'Print
    call 1
    return
  }
})";

// Holds values that the dump cannot write in their usual notation without changing bytes: a Real
// of two bytes, a String of three, a second object for the symbol sym, an object with odd flags
// and a cycle. The round trip and the random damage test both start from it, so a new kind of
// value added here is covered by both.
const char kEverything[] = R"(// a bit of everything
         .name "everything"
         @greeting = "Hi \u263A\"there\"\n"
         form {
           _VelInstallScript: func(remove) {
             locals i
             push-constant 0  set-var i
           top:
             get-var i  push-constant 3  less-than  branch-if-false done
             get-var i  push-literal 'Print  call 1  pop
             push-constant 1  incr-var i  pop pop
             branch top
           done:
             push-literal @greeting  push-literal 'Print  call 1  return
           }
           data: [1, $a, $\u0000, $\\, nil, true, @12, #0x55552, #0xDEADBEEF, 'sym, '|odd \| name|, 3.25, -0.0,
                  1e-300, n"raw", "", [point: 1, 2], {x: 1, y: @greeting}, array 9 [], []],
           bin: binary 'blob <DEADBEEF "abc" 00>,
           nan: binary 'Real <7FF80000 00000000>,
           short: binary 'Real <3FF0>,
           oddstr: binary 'String <004100>,
           odd: binary nil <01 02 03> flags 0x50 reserved 7,
           shared: frame @m [1, 2], shared2: frame @m [3, 4],
           sub: frame map @m [z] [1, 2, 3],
           dup: @dupsym, lower: 'string,
           self: @self = [1, @self],
         }
         @m = map nil [a, b]
         @dupsym = 'sym
      )";

}  // namespace

TEST(Disassemble, DecodesEveryFormAndStopsAtACutOffOne) {
  const std::vector<uint8_t> code{0x18, 0x27, 0x00, 0x1A, 0x07, 0x00, 0x08, 0x08, 0xD5, 0x07, 0x00, 0x02, 0x1F, 0x00};
  // The 14 bytes split at 0, 1, 4, 7, 8, 9 and 12. An unknown instruction still has a known
  // length, one byte or three, so decoding carries on behind it.
  std::vector<veldump::Line> lines = veldump::Disassemble(code);
  ASSERT_EQ(lines.size(), 7u);
  struct Expect {
    uint32_t pc;
    const char* mnemonic;  // nullptr: invalid
    uint16_t b;
    bool longForm;
  } expect[] = {
      {0, "push-literal", 0, false}, {1, "push-constant", 0x1A, true}, {4, nullptr, 8, true},
      {7, nullptr, 0, false},        {8, nullptr, 5, false},           {9, "return", 2, true},
  };
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].pc, expect[i].pc);
    EXPECT_FALSE(lines[i].truncated);
    if (expect[i].mnemonic) {
      ASSERT_NE(lines[i].info, nullptr);
      EXPECT_STREQ(lines[i].info->mnemonic, expect[i].mnemonic);
    } else {
      EXPECT_EQ(lines[i].info, nullptr);
    }
    // The operand is checked for invalid instructions too: 0xD5 has no mnemonic, but its low three
    // bits still give 5.
    EXPECT_EQ(lines[i].insn.b, expect[i].b);
    EXPECT_EQ(lines[i].insn.longForm, expect[i].longForm);
  }
  // 0x1F announces a two-byte operand and one byte is left. The line covers the remaining bytes 12
  // and 13, so its length is 2 and no byte of the code is lost.
  EXPECT_EQ(lines[6].pc, 12u);
  EXPECT_TRUE(lines[6].truncated);
  EXPECT_EQ(lines[6].length, 2u);
}

TEST(DumpText, ShowsHeaderObjectsAndDisassembly) {
  std::vector<uint8_t> bytes = Build(kHello);
  ReadResult r = Read(bytes);
  ASSERT_TRUE(r.ok());
  std::string text = veldump::DumpText(r, "hello.pkg");
  // The offsets follow from the layout: the directory takes 96 bytes, and the root array of 12 + 4
  // bytes puts the part frame at 112. The hidden argument slots are left out of the args line.
  // Where an expected text ends in a line break, it also shows that no remark follows the
  // instruction.
  for (const char* line : {
           "hello.pkg: 760 bytes",
           "  signature       \"package0\"",
           "  size            760",
           "  directory size  96",
           "  part frame      @o112 frame",
           "@o96    array   flags 0x41  class nil  1 slot",
           "         devInstallScript: @o192 CodeBlock",
           "         args (part, remove)",
           "           0000  18        push-literal 0            ; @o480 \"Hello\"",
           "           0001  19        push-literal 1            ; 'Print",
           "           0002  29        call 1\n",
           "           0003  02        return\n",
           "@o152   symbol  'devInstallScript  hash 0x53E469B3",
           "         string \"Hello\"",
       })
    EXPECT_TRUE(Contains(text, line)) << line << "\n---\n" << text;
}

TEST(DumpText, ExplainsOperandsAndBadInstructions) {
  // The variable t is number 4, after three hidden slots and the argument a. The label done lies
  // at 1 + 3 + 3 + 3 + 1 + 3 + 1 = 15, shown in the remark as 000F. Literal 5 is given by index
  // and has no entry behind it, and the last two bytes start a long form that the code does not
  // finish.
  std::vector<uint8_t> bytes = Build(R"(part {f: func(a) {
      locals t
      get-var t
      push-constant -1
      freq-func less-than
      branch-if-true done
      op 1 3
      op 0 9
      push-literal #5
    done:
      return
      bytes <1F 00>
  }})");
  std::string text = veldump::DumpText(Read(bytes), "x.pkg");
  for (const char* line : {"get-var 4                 ; t", "push-constant 65532       ; Ref -1",
                           "freq-func 10              ; less-than", "branch-if-true 15         ; -> 000F",
                           "invalid instruction 1 (B 3)", "invalid simple instruction 9",
                           "push-literal 5            ; literal 5 is beyond the literals",
                           "(long form cut off by the end of the code)", "args (a)  locals t"})
    EXPECT_TRUE(Contains(text, line)) << line << "\n---\n" << text;
}

TEST(DumpText, SurvivesBrokenFilesAndProblemsNameTheirOffset) {
  std::vector<uint8_t> bytes = Build(kHello);
  // Thirty bytes are less than the 48 of the fixed directory fields, so there are no objects to
  // list. The readable dump still has to print its heading, while DumpAsm returns an empty string.
  bytes.resize(30);
  ReadResult r = Read(bytes);
  EXPECT_FALSE(r.ok());
  std::string text = veldump::DumpText(r, "cut.pkg");
  EXPECT_TRUE(Contains(text, "cut.pkg: 30 bytes")) << text;
  EXPECT_EQ(veldump::DumpAsm(r, "cut.pkg"), "");
  EXPECT_EQ(veldump::FormatProblems(r, "cut.pkg"),
            "cut.pkg:0: error: file of 30 bytes is too short for the package directory (48 bytes)\n");

  // The word 0x65 is a pointer to offset 100, which lies inside the root array at 96 and is no
  // object's start. The slot itself is at 112 + 12 = 124, the offset named in front of the error.
  // The symbol with the zero hash draws just a warning.
  std::vector<uint8_t> badSlot = Build("part {a: #0x65, b: binary #0x55552 <00000000 41 00>}");
  std::string problems = veldump::FormatProblems(Read(badSlot), "bad.pkg");
  EXPECT_TRUE(Contains(problems, "bad.pkg:124: error: frame at 112: slot 0 0x00000065 points to offset 100"))
      << problems;
  EXPECT_TRUE(Contains(problems, "warning: symbol 'A' at")) << problems;
}

// Each source is assembled, dumped as velasm, reassembled: the bytes must
// come back unchanged, malformed files included.
TEST(DumpAsm, RoundTripGivesTheSameBytes) {
  const std::string cases[] = {
      kHello,
      kEverything,
      // The root named from inside the package.
      "root @top = [@top, {back: @top}]",
      // Long forms velasm would not pick, invalid opcodes, a cut-off end.
      R"(part {f: func() {
           branch L2 long
           branch L long
           pop pop pop pop
         L: pop
         L2: call 1 long
           return long
           op 26 1
           op 0 8
           freq-func 30
           new-handlers 4
           branch 200
           bytes <3F 00>
         }})",
      // Malformed packages for the loader.
      "part {a: #0x65, b: binary #0x55552 <00000000 41 00>, c: binary #0x55552 <0000>}",
      "part {a: 1}\n.size 5000",
      "part {a: 1}\n.trailing <00 01 02 03 04 05 06 07 08>",
      "part {a: [1, 2] size 60, b: \"after\"}",
      "part {a: raw <00000001 00000000 00000002>}",
      "part 5",
      "root {x: 1}",
      "root binary nil <00>",
      "part frame 5 [1, 2]",
      "part {f: func(a, b) { numargs 7 argframe [1] class 'Bogus return }}",
      // Directories of other lengths than velc's: objects stay where they were.
      ".directory 48\npart {a: \"x\", b: [1, 'q]}",
      ".directory 52\npart {a: \"x\"}",
      ".directory 108\n.name \"other\"\npart {a: {b: 2.5}}",
      ".directory 102\npart {a: 1}",
      // A package name with a line break, other control characters, quotes.
      ".name \"two\\nlines\\r\\t\\x01\\x7F \\\"q\\\" \\\\ \\u263A\"\npart 1",
  };
  for (const std::string& src : cases) {
    SCOPED_TRACE(src);
    std::vector<uint8_t> bytes = Build(src);
    // The result is not checked for errors, because several of these sources are malformed on
    // purpose and must still be dumped.
    ReadResult r = Read(bytes);
    std::string text = veldump::DumpAsm(r, "case.pkg");
    ASSERT_FALSE(text.empty());
    Package again;
    velasm::ParseError err;
    ASSERT_TRUE(velasm::AssembleSource(text, again, err))
        << err.loc.line << ":" << err.loc.column << ": " << err.message << "\n" << text;
    std::vector<uint8_t> bytes2;
    ASSERT_TRUE(Write(again, bytes2, nullptr));
    // Compares the files and not the sources: the dump may spell a value differently as long as it
    // yields the same bytes.
    EXPECT_EQ(bytes2, bytes) << text;
  }
}

TEST(DumpAsm, WritesCodeAsInstructionsWithComments) {
  std::string text = veldump::DumpAsm(Read(Build(kHello)), "hello.pkg");
  // Objects are named after their file offsets. Code is dumped as a code block with literals given
  // by index, which keeps the literal table just as it was in the file; the remark shows what the
  // index refers to.
  for (const char* line : {"root @o96 = array nil [@o112]\n", "@o112 = {devInstallScript: @o192}\n",
                           "@o440 = code {\n", "  push-literal #0             // @o480 \"Hello\"\n",
                           "  push-literal #1             // 'Print\n", "  call 1\n", "  return\n}\n",
                           "@o480 = \"Hello\"\n", "@o552 = {_nextArgFrame: nil, _parent: nil, _implementor: nil, part: nil, remove: nil}\n"})
    EXPECT_TRUE(Contains(text, line)) << line << "\n---\n" << text;
}

// Random damage to the part data: whatever veldump --asm writes must
// assemble to exactly the damaged file.
TEST(DumpAsm, RoundTripSurvivesRandomDamage) {
  const std::vector<uint8_t> base = Build(kEverything);
  // The undamaged file is read for its directory size, the lower bound for the damage below.
  ReadResult clean = Read(base);
  ASSERT_TRUE(clean.ok());
  // The seed is fixed and the generator's sequence is laid down by the standard, so a trial number
  // from a failure message leads to the same damaged file again.
  std::mt19937 rng(2024);
  int tried = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    // Starts from the intact file in each trial, so damage does not build up.
    std::vector<uint8_t> f = base;
    // Changes one, two or three bytes, depending on the trial. The positions start behind the
    // directory, which stays intact.
    for (int i = 0; i < 1 + trial % 3; ++i)
      f[clean.directorySize + rng() % (f.size() - clean.directorySize)] = static_cast<uint8_t>(rng());
    ReadResult r = Read(f);
    veldump::DumpText(r, "damaged.pkg");  // must not crash, whatever it says
    std::string text = veldump::DumpAsm(r, "damaged.pkg");
    // An empty text means that the file was not dumped as velasm, which is allowed here; such
    // trials are skipped and not counted.
    if (text.empty()) continue;
    ++tried;
    Package again;
    velasm::ParseError err;
    ASSERT_TRUE(velasm::AssembleSource(text, again, err))
        << err.loc.line << ":" << err.loc.column << ": " << err.message << "\n" << text;
    std::vector<uint8_t> bytes;
    std::string werr;
    ASSERT_TRUE(Write(again, bytes, &werr)) << werr;
    // The comparison is with the damaged file, not with the original: the dump must keep the
    // damage and not repair it.
    ASSERT_EQ(bytes, f) << "trial " << trial << "\n" << text;
  }
  // Keeps the test from passing with nothing tested: if DumpAsm gave up too often, the skips above
  // would hide it. More than 1000 of the 1500 trials must have gone through the whole round trip.
  EXPECT_GT(tried, 1000);
}
