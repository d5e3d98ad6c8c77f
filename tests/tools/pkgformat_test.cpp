// pkgformat: instruction codec, opcode table, SymbolHash, and the writer's
// layout down to the byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools/pkgformat/pkgformat.h"

using namespace pkgformat;

namespace {

// Checks instruction bytes, lookup tables and symbol hashes, then packages built in memory,
// written out and compared byte by byte. Write turns a Package into a byte vector and fills a
// Layout with the offset of each object; the writer tests read the vector through Be32 at those
// offsets, so expectations follow the objects wherever they land. Sample supplies the package for
// two of these tests. The remaining tests inspect builders and encoders directly, without writing
// a file. Be32 needs at + 3 to lie inside the vector.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::vector<uint8_t> Encode(uint8_t op, uint16_t b, bool forceLong = false) {
  std::vector<uint8_t> out;
  EncodeInstruction(out, op, b, forceLong);
  return out;
}

}  // namespace

// A short form packs the opcode into the upper five bits and B, up to 6, into the lower three:
// send (7) with B 4 gives 7 * 8 + 4 = 0x3C. Low bits of 7 mark the long form, where B follows as
// two big-endian bytes: push-constant (4) with B 0x1A gives 4 * 8 + 7 = 0x27, then 0x00 0x1A.
TEST(InstructionCodec, EncodesShortAndLongForms) {
  struct Case {
    uint8_t op;
    uint16_t b;
    bool forceLong;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {kOpSend, 4, false, {0x3C}},
      {kOpSimple, kSimpleReturn, false, {0x02}},
      {kOpPushConstant, kNil, false, {0x22}},
      {kOpPushConstant, 4, false, {0x24}},           // the integer 1
      {kOpPushConstant, kTrue, false, {0x27, 0x00, 0x1A}},
      {kOpPushConstant, 0xFFFC, false, {0x27, 0xFF, 0xFC}},  // the integer -1
      {kOpPushLiteral, 6, false, {0x1E}},            // largest short operand
      {kOpPushLiteral, 7, false, {0x1F, 0x00, 0x07}},  // 7 needs the long form
      {kOpPushLiteral, 0, true, {0x1F, 0x00, 0x00}},
      {kOpFreqFunc, 24, false, {0xC7, 0x00, 0x18}},
      {kOpMakeArray, kMakeArraySized, false, {0x8F, 0xFF, 0xFF}},
      {kOpSimple, kSimplePopHandlers, false, {0x07, 0x00, 0x07}},
      {31, 6, false, {0xFE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("opcode " + std::to_string(c.op) + " B " + std::to_string(c.b));
    EXPECT_EQ(Encode(c.op, c.b, c.forceLong), c.bytes);
    EXPECT_EQ(EncodedLength(c.b, c.forceLong), c.bytes.size());
    Instruction in;
    ASSERT_TRUE(DecodeInstruction(c.bytes, 0, in));
    EXPECT_EQ(in.opcode, c.op);
    EXPECT_EQ(in.b, c.b);
    EXPECT_EQ(in.length, c.bytes.size());
    // A forced long form carries a B that would also fit the short one, so decoding must report
    // which form it met.
    EXPECT_EQ(in.longForm, c.bytes.size() == 3);
  }
}

// The instructions start at 0, 1, 4 and 5; the last is a long form with two of its three bytes.
// Offset 7 equals the vector's size, so not even a first byte is there to read.
TEST(InstructionCodec, DecodesAtAnOffsetAndRefusesCutOffForms) {
  const std::vector<uint8_t> code{0x18, 0x27, 0x00, 0x1A, 0x02, 0x1F, 0x00};
  Instruction in;
  ASSERT_TRUE(DecodeInstruction(code, 1, in));
  EXPECT_EQ(in.pc, 1u);
  EXPECT_EQ(in.opcode, kOpPushConstant);
  EXPECT_EQ(in.b, kTrue);
  ASSERT_TRUE(DecodeInstruction(code, 4, in));
  EXPECT_EQ(in.b, kSimpleReturn);
  EXPECT_FALSE(DecodeInstruction(code, 5, in));  // long form missing its last byte
  EXPECT_FALSE(DecodeInstruction(code, 7, in));  // past the end
}

TEST(OpcodeTable, MnemonicsMapToTheMachineOpcodes) {
  struct Case {
    const char* mnemonic;
    uint8_t opcode;
    Operand operand;
  } cases[] = {
      {"pop", 0, Operand::None},           {"iter-done", 0, Operand::None},
      {"push-literal", 3, Operand::Literal}, {"push-constant", 4, Operand::Constant},
      {"call", 5, Operand::Count},         {"invoke", 6, Operand::Count},
      {"send", 7, Operand::Count},         {"resend-if-defined", 10, Operand::Count},
      {"branch", 11, Operand::Target},     {"branch-if-false", 13, Operand::Target},
      {"find-var", 14, Operand::Literal},  {"get-var", 15, Operand::Local},
      {"make-frame", 16, Operand::Count},  {"get-path", 18, Operand::Flag},
      {"set-var", 20, Operand::Local},     {"find-and-set-var", 21, Operand::Literal},
      {"incr-var", 22, Operand::Local},    {"branch-if-loop-not-done", 23, Operand::Target},
      {"freq-func", 24, Operand::Primitive}, {"new-handlers", 25, Operand::Unused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mnemonic);
    const OpcodeInfo* info = FindMnemonic(c.mnemonic);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->opcode, c.opcode);
    EXPECT_EQ(info->operand, c.operand);
  }
  // With opcode 0 the value of B selects the operation, so the index into simple is B itself: B 2
  // must describe return.
  const uint16_t simpleB[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const char* simple[] = {"pop", "dup", "return", "push-self", "set-lex-scope", "iter-next", "iter-done",
                          "pop-handlers"};
  for (int i = 0; i < 8; ++i) {
    const OpcodeInfo* info = Describe(0, simpleB[i]);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->mnemonic, simple[i]);
  }
  EXPECT_EQ(FindMnemonic("pushliteral"), nullptr);
}

// Compares addresses, not contents: both lookups must return the very row that Opcodes() yields.
// This also keeps mnemonics unique, since a repeated name could lead back to only one of its rows.
TEST(OpcodeTable, EveryRowDescribesItselfAndInvalidOpcodesHaveNone) {
  for (const OpcodeInfo& info : Opcodes()) {
    SCOPED_TRACE(info.mnemonic);
    EXPECT_EQ(FindMnemonic(info.mnemonic), &info);
    // Rows without an operand are found by their fixedB. For the others B is an operand that must
    // not affect the lookup, so an arbitrary 1234 will do.
    EXPECT_EQ(Describe(info.opcode, info.operand == Operand::None ? info.fixedB : 1234), &info);
  }
  for (uint8_t op : {1, 2, 26, 27, 28, 29, 30, 31}) EXPECT_EQ(Describe(op, 0), nullptr) << int(op);
  EXPECT_EQ(Describe(0, 8), nullptr);
  EXPECT_EQ(Describe(0, 0xFFFF), nullptr);
}

TEST(OpcodeTable, FreqFuncNamesFollowTheTable) {
  EXPECT_STREQ(FreqFuncName(0), "add");
  EXPECT_STREQ(FreqFuncName(2), "aref");
  EXPECT_STREQ(FreqFuncName(10), "less-than");
  EXPECT_STREQ(FreqFuncName(13), "less-or-equal");
  EXPECT_STREQ(FreqFuncName(17), "new-iterator");
  EXPECT_STREQ(FreqFuncName(24), "class-of");
  EXPECT_EQ(FreqFuncName(25), nullptr);
  for (uint16_t i = 0; i < kNumFreqFuncs; ++i) EXPECT_EQ(FindFreqFunc(FreqFuncName(i)), i);
  EXPECT_FALSE(FindFreqFunc("plus"));
}

// The three spellings agree because letters fold to upper case before they are summed and
// multiplied: 0x41 + 0x42 + 0x43 = 0xC6, and 0xC6 * 0x9E3779B9 leaves 0x5EE82516 in the low 32
// bits.
TEST(SymbolHash, FoldsAsciiCaseOnly) {
  EXPECT_EQ(SymbolHash(""), 0u);
  EXPECT_EQ(SymbolHash("abc"), 0x5EE82516u);
  EXPECT_EQ(SymbolHash("ABC"), 0x5EE82516u);
  EXPECT_EQ(SymbolHash("aBc"), 0x5EE82516u);
  // 0xE9 and 0xC9 differ only in bit 5, but are not ASCII letters.
  EXPECT_NE(SymbolHash("\xE9"), SymbolHash("\xC9"));
  // The byte must count as unsigned: a sign-extended char would enter as 0xFFFFFFE9 and give
  // another product.
  EXPECT_EQ(SymbolHash("\xE9"), 0xE9u * 0x9E3779B9u);
}

// A package touching every kind of value; object ids are kept for the
// checks below.
struct Sample {
  Package pkg;
  ObjectId root, part, map, sym, str, real, arr;
  // Value::Ptr needs an existing id, so slot b starts as nil and is filled once the array has been
  // added. The root is added after the part frame, which gives the writer a root that is not the
  // first object.
  Sample() {
    part = pkg.AddFrame({{"a", Value::Int(10)}, {"b", Value::Nil()}});
    map = pkg.objects[part].cls.target;
    root = pkg.AddRoot(Value::Ptr(part));
    sym = pkg.AddSymbol("abc");
    str = pkg.AddString("Hi");
    // Nothing points to this real, yet it must be written: the writer goes by the object list, not
    // by what can be reached.
    real = pkg.AddReal(1.0);
    arr = pkg.AddArray(Value::Ptr(sym), {Value::Char('A'), Value::True(), Value::Magic(5),
                                         Value::Raw(0xDEADBEEF), Value::Ptr(str), Value::Int(-1)});
    pkg.objects[part].slots[1] = Value::Ptr(arr);
  }
};

TEST(Writer, LaysOutTheDirectoryAndAlignedBigEndianObjects) {
  Sample s;
  std::vector<uint8_t> out;
  std::string error;
  Layout layout;
  ASSERT_TRUE(Write(s.pkg, out, &error, &layout)) << error;

  EXPECT_EQ(std::memcmp(out.data(), "package0", 8), 0);
  EXPECT_EQ(Be32(out, kSizeFieldOffset), out.size());
  EXPECT_EQ(Be32(out, kDirectorySizeOffset), layout.directorySize);
  EXPECT_EQ(layout.directorySize % 8, 0u);
  EXPECT_GE(layout.directorySize, kDirectoryHeaderSize);
  EXPECT_EQ(layout.fileSize, out.size());
  EXPECT_EQ(out.size() % 8, 0u);

  // The root comes first even though it was added second; the rest follow
  // in id order, each 8-aligned right after the previous one.
  EXPECT_EQ(layout.offsets[s.root], layout.directorySize);
  // Rebuilds the expected order independently of the writer, leaving the root out of the id
  // sequence so that it is not counted twice.
  std::vector<ObjectId> order{s.root};
  for (ObjectId id = 0; id < s.pkg.objects.size(); ++id)
    if (id != s.root) order.push_back(id);
  uint32_t expect = layout.directorySize;
  for (ObjectId id : order) {
    EXPECT_EQ(layout.offsets[id], expect) << "object " << id;
    // Rounds the size up to a multiple of 8: the string with 12 + 6 = 18 bytes takes 24, the root
    // with 12 + 4 = 16 stays at 16.
    expect += (s.pkg.objects[id].WrittenSize() + 7) & ~7u;
  }

  // Headers: size word, reserved, class; pointer Refs are file offsets + 1.
  const uint32_t r = layout.offsets[s.root];
  // The size word holds the byte length, header included, in its upper 24 bits and the flags in
  // the low 8. One slot makes 16 bytes, so the length part is 0x1000.
  EXPECT_EQ(Be32(out, r), ((12u + 4u) << 8) | kFlagsArray);
  EXPECT_EQ(Be32(out, r + 8), kNil);
  // Objects start at multiples of 8, which leaves the low bits of an offset free for the pointer
  // tag 1.
  EXPECT_EQ(Be32(out, r + 12), layout.offsets[s.part] + 1);
  const uint32_t p = layout.offsets[s.part];
  EXPECT_EQ(Be32(out, p), ((12u + 8u) << 8) | kFlagsFrame);
  EXPECT_EQ(Be32(out, p + 8), layout.offsets[s.map] + 1);
  EXPECT_EQ(Be32(out, p + 12), 0x28u);  // integer 10, not relocated
  const uint32_t a = layout.offsets[s.arr];
  EXPECT_EQ(Be32(out, a + 8), layout.offsets[s.sym] + 1);
  // A character is its code shifted left by four, plus 6: 0x41 becomes 0x410 + 6.
  EXPECT_EQ(Be32(out, a + 12), 0x416u);
  EXPECT_EQ(Be32(out, a + 16), kTrue);
  EXPECT_EQ(Be32(out, a + 20), (5u << 2) | 3);
  EXPECT_EQ(Be32(out, a + 24), 0xDEADBEEFu);
  EXPECT_EQ(Be32(out, a + 28), layout.offsets[s.str] + 1);
  EXPECT_EQ(Be32(out, a + 32), 0xFFFFFFFCu);

  // Symbol: marker class, big-endian hash, name and NUL.
  const uint32_t y = layout.offsets[s.sym];
  // The payload of 8 is four bytes of hash, three of name and the NUL.
  EXPECT_EQ(Be32(out, y), ((12u + 8u) << 8) | kFlagsBinary);
  EXPECT_EQ(Be32(out, y + 8), kSymbolClassMarker);
  EXPECT_EQ(Be32(out, y + 12), 0x5EE82516u);
  EXPECT_EQ(std::memcmp(out.data() + y + 16, "abc", 4), 0);
  // String: UTF-16BE with a final 0; Real: big-endian double.
  const uint32_t t = layout.offsets[s.str];
  const uint8_t hi[] = {0, 'H', 0, 'i', 0, 0};
  EXPECT_EQ(Be32(out, t) >> 8, 12u + 6u);
  EXPECT_EQ(std::memcmp(out.data() + t + 12, hi, 6), 0);
  EXPECT_EQ(out[t + 18], 0);  // padding is zero
  const uint8_t one[] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out.data() + layout.offsets[s.real] + 12, one, 8), 0);
}

TEST(Writer, DefaultNameGivesADirectoryOf96) {
  // The loader's worked example: with a directory of 96 bytes the first
  // object of the part data is named by the pointer Ref 0x61.
  Package pkg;
  ObjectId part = pkg.AddFrame({});
  pkg.AddRoot(Value::Ptr(part));
  std::vector<uint8_t> out;
  Layout layout;
  ASSERT_TRUE(Write(pkg, out, nullptr, &layout));
  EXPECT_EQ(Be32(out, kDirectorySizeOffset), 96u);
  // The root is laid out directly behind the directory, so its pointer Ref is 96 + 1 = 0x61.
  EXPECT_EQ(layout.offsets[*pkg.root] + 1, 0x61u);
  EXPECT_EQ(Be32(out, 96 + 12), layout.offsets[part] + 1);
}

// Overrides change the words written, not the arrangement: the string claims 0x100 bytes but still
// occupies its real length. The plain file written first supplies the figures to compare with.
TEST(Writer, AppliesCraftedOverridesVerbatim) {
  Sample s;
  std::vector<uint8_t> plain;
  Layout layout;
  ASSERT_TRUE(Write(s.pkg, plain, nullptr, &layout));

  s.pkg.sizeField = 12345;
  s.pkg.directorySize = 40;
  s.pkg.signature = "Package1";
  s.pkg.trailing = {1, 2, 3};
  s.pkg.objects[s.str].sizeOverride = 0x100;
  s.pkg.objects[s.str].reserved = 0xCAFEBABE;
  s.pkg.objects[s.str].flags = 0x55;
  std::vector<uint8_t> out;
  Layout crafted;
  ASSERT_TRUE(Write(s.pkg, out, nullptr, &crafted));
  EXPECT_EQ(std::memcmp(out.data(), "Package1", 8), 0);
  EXPECT_EQ(Be32(out, kSizeFieldOffset), 12345u);
  EXPECT_EQ(Be32(out, kDirectorySizeOffset), 40u);
  // The trailing bytes alone make the file longer; neither sizeField nor sizeOverride counts.
  EXPECT_EQ(out.size(), plain.size() + 3);
  EXPECT_EQ(crafted.offsets, layout.offsets);  // the layout itself does not move
  const uint32_t t = layout.offsets[s.str];
  EXPECT_EQ(Be32(out, t), (0x100u << 8) | 0x55);
  EXPECT_EQ(Be32(out, t + 4), 0xCAFEBABEu);
  EXPECT_EQ(out[out.size() - 1], 3);

  // Truncation cuts the finished output, trailing bytes included. out still holds the previous
  // file, so a size of 50 also shows that Write replaces its contents instead of appending.
  s.pkg.truncateTo = 50;
  ASSERT_TRUE(Write(s.pkg, out, nullptr));
  EXPECT_EQ(out.size(), 50u);
}

// No header is made for a Raw object: its eight bytes are the whole object, although their size
// word 0x00000141 claims a length of 1.
TEST(Writer, RawObjectsAreWrittenVerbatimAndCanBePointedAt) {
  Package pkg;
  Object raw;
  raw.kind = ObjectKind::Raw;
  raw.bytes = {0x00, 0x00, 0x01, 0x41, 9, 9, 9, 9};  // a header that lies, cut short
  ObjectId r = pkg.Add(raw);
  pkg.AddRoot(Value::Ptr(r));
  std::vector<uint8_t> out;
  Layout layout;
  ASSERT_TRUE(Write(pkg, out, nullptr, &layout));
  EXPECT_EQ(std::memcmp(out.data() + layout.offsets[r], raw.bytes.data(), 8), 0);
  EXPECT_EQ(Be32(out, layout.offsets[*pkg.root] + 12), layout.offsets[r] + 1);
}

// Each row has one fault and the error text must name it, so a refusal for another reason does not
// count. Rows about other faults therefore still add a root. The huge object has a payload of
// kMaxObjectSize, which its 12-byte header pushes past the limit.
TEST(Writer, RefusesPackagesItCannotLayOut) {
  struct Case {
    const char* what;
    void (*make)(Package&);
    const char* message;
  } cases[] = {
      {"no root", [](Package& p) { p.AddFrame({}); }, "no root"},
      {"dangling slot", [](Package& p) { p.AddRoot(Value::Ptr(99)); }, "missing object 99"},
      {"dangling class",
       [](Package& p) { p.AddRoot(Value::Ptr(p.AddBinary(Value::Ptr(42), {}))); }, "missing object 42"},
      {"short signature",
       [](Package& p) {
         p.AddRoot(Value::Nil());
         p.signature = "pkg";
       },
       "8 bytes"},
      {"padding past the boundary",
       [](Package& p) {
         ObjectId b = p.AddBinary(Value::Nil(), {1, 2, 3});  // 15 bytes: one byte of gap
         // 12 + 3 = 15 leaves one byte before the boundary at 16; a second padding byte would run
         // into the next object's place.
         p.objects[b].padding = {9, 9};
         p.AddRoot(Value::Ptr(b));
       },
       "longer than the gap"},
      {"huge object",
       [](Package& p) { p.AddRoot(Value::Ptr(p.AddBinary(Value::Nil(), std::vector<uint8_t>(kMaxObjectSize)))); },
       "24-bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package pkg;
    c.make(pkg);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(Write(pkg, out, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A CodeBlock is a frame whose slot names live in a map. Element 0 of a map is the supermap, so
// the name of slot i is element i + 1, a shift that runs through these checks.
TEST(Builders, CodeBlockHasTheMachineLayout) {
  Package pkg;
  CodeBlockContents contents;
  EncodeInstruction(contents.instructions, kOpSimple, kSimpleReturn);
  contents.literals = {Value::Int(7)};
  contents.argNames = {"x", "y"};
  contents.localNames = {"t"};
  ObjectId cb = AddCodeBlock(pkg, contents);
  ObjectId cb2 = pkg.AddCodeBlock(contents);
  const Object& f = pkg.objects[cb];
  ASSERT_EQ(f.slots.size(), 5u);
  EXPECT_EQ(f.cls, pkg.objects[cb2].cls);  // one shared map
  const Object& map = pkg.objects[f.cls.target];
  const char* names[] = {"class", "instructions", "literals", "argFrame", "numArgs"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SymbolName(pkg.objects[map.slots[i + 1].target]), names[i]);
  EXPECT_EQ(SymbolName(pkg.objects[f.slots[0].target]), "CodeBlock");
  EXPECT_EQ(ClassName(pkg, pkg.objects[f.slots[1].target]), "instructions");
  EXPECT_EQ(pkg.objects[f.slots[1].target].bytes, contents.instructions);
  EXPECT_EQ(ClassName(pkg, pkg.objects[f.slots[2].target]), "literals");
  EXPECT_EQ(pkg.objects[f.slots[2].target].slots, contents.literals);
  // Without an explicit numArgs the count comes from argNames; the local t is not included.
  EXPECT_EQ(f.slots[4], Value::Int(2));
  const Object& af = pkg.objects[f.slots[3].target];
  EXPECT_EQ(af.slots, std::vector<Value>(6, Value::Nil()));
  const Object& afMap = pkg.objects[af.cls.target];
  const char* argNames[] = {"_nextArgFrame", "_parent", "_implementor", "x", "y", "t"};
  ASSERT_EQ(afMap.slots.size(), 7u);
  EXPECT_TRUE(afMap.slots[0].IsNil());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(SymbolName(pkg.objects[afMap.slots[i + 1].target]), argNames[i]);

  // A numArgs that is set wins over the number of names, which is still 2.
  contents.numArgs = 5;
  EXPECT_EQ(pkg.objects[pkg.AddCodeBlock(contents)].slots[4], Value::Int(5));
}

// With debug information a CodeBlock has a sixth slot, debugInfo, and
// such CodeBlocks share a map of their own.
TEST(Builders, CodeBlockWithDebugInfoHasASixthSlot) {
  Package pkg;
  CodeBlockContents plain;
  EncodeInstruction(plain.instructions, kOpSimple, kSimpleReturn);
  CodeBlockContents debug = plain;
  // Setting a value adds the sixth slot; left at its default, as in plain, the slot is absent
  // rather than nil.
  debug.debugInfo = Value::Int(9);
  ObjectId p1 = pkg.AddCodeBlock(plain);
  ObjectId d1 = pkg.AddCodeBlock(debug), d2 = pkg.AddCodeBlock(debug);
  const Object& p = pkg.objects[p1];
  const Object& d = pkg.objects[d1];
  ASSERT_EQ(d.slots.size(), 6u);
  EXPECT_EQ(d.slots[5], Value::Int(9));
  EXPECT_EQ(d.cls, pkg.objects[d2].cls);
  EXPECT_NE(d.cls, p.cls);
  const Object& map = pkg.objects[d.cls.target];
  ASSERT_EQ(map.slots.size(), 7u);
  EXPECT_EQ(SymbolName(pkg.objects[map.slots[6].target]), "debugInfo");
  EXPECT_EQ(pkg.objects[p.cls.target].slots.size(), 6u);
}

// A position is three 32-bit words: 70000 is 0x11170 and ends the second record as 0, 1, 0x11,
// 0x70. A source line is a line number, a byte length and that many bytes of text, with no
// terminator or padding.
TEST(SourcePositions, RecordsAreBigEndianAndReadBack) {
  std::vector<SourcePosition> ps = {{0, 1, 1}, {0x1234, 0x10000, 70000}};
  std::vector<uint8_t> bytes = EncodePositions(ps);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()),
            (std::vector<uint8_t>{0, 0, 0x12, 0x34, 0, 1, 0, 0, 0, 1, 0x11, 0x70}));
  EXPECT_EQ(DecodePositions(bytes), ps);
  // 23 bytes are no whole number of 12-byte records, so all of them are refused rather than the
  // last record dropped.
  bytes.pop_back();
  EXPECT_FALSE(DecodePositions(bytes));

  // The length counts UTF-8 bytes, so this four-letter word has 5. The empty text makes a record
  // of its header alone.
  std::vector<SourceLine> lines = {{3, "caf\xC3\xA9"}, {9, ""}};
  bytes = EncodeSourceLines(lines);
  ASSERT_EQ(bytes.size(), 8u + 5u + 8u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 3, 0, 0, 0, 5}));
  std::optional<std::vector<SourceLine>> back = DecodeSourceLines(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].text, "caf\xC3\xA9");
  EXPECT_EQ((*back)[1].line, 9u);
  // A record whose length runs past the payload, and a cut-off header.
  EXPECT_FALSE(DecodeSourceLines(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)));
  // The first record ends at 13, so 17 leaves four of the eight header bytes of the second.
  EXPECT_FALSE(DecodeSourceLines(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 17)));
}

// Sharing goes by exact spelling although SymbolHash ignores ASCII case, so comparing hashes alone
// would merge Print and print.
TEST(Builders, SymbolsAreSharedPerSpellingAndStringsEncodeUtf16) {
  Package pkg;
  EXPECT_EQ(pkg.AddSymbol("Print"), pkg.AddSymbol("Print"));
  EXPECT_NE(pkg.AddSymbol("Print"), pkg.AddSymbol("print"));
  std::vector<uint8_t> u;
  EXPECT_TRUE(EncodeUtf16BE("a\xC3\xA9\xE2\x98\xBA\xF0\x9F\x98\x80", false, u));  // a é ☺ 😀
  // U+1F600 lies above 0xFFFF and needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper
  // ten bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
  EXPECT_EQ(u, (std::vector<uint8_t>{0, 'a', 0, 0xE9, 0x26, 0x3A, 0xD8, 0x3D, 0xDE, 0x00}));
  u.clear();
  // Invalid UTF-8 returns false but still produces output: U+FFFD in place of the bad byte, then
  // the terminator.
  EXPECT_FALSE(EncodeUtf16BE("\xFF", true, u));
  EXPECT_EQ(u, (std::vector<uint8_t>{0xFF, 0xFD, 0, 0}));
  EXPECT_EQ(pkg.objects[pkg.AddString("", false)].bytes.size(), 0u);
  // -0.0 compares equal to 0.0, so the sign has to be checked by itself.
  EXPECT_TRUE(std::signbit(DecodeReal(EncodeReal(-0.0))));
  EXPECT_EQ(EncodeReal(-0.0), (std::vector<uint8_t>{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DecodeReal(EncodeReal(3.25)), 3.25);
}
