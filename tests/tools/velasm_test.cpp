// velasm: what each construct assembles to, and the errors it reports
// with their line and column.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/pkgformat/pkgformat.h"
#include "tools/velasm/parser.h"

using namespace pkgformat;

namespace {

::testing::AssertionResult Assemble(const std::string& src, Package& pkg) {
  // Runs a source through both the assembler and Write, so a test that passes here has also shown
  // that its package can be laid out. A parse failure is reported as line:column: message, a
  // failure in Write with the prefix "write: ". The written bytes are dropped, so a test that
  // needs them calls Write again.
  velasm::ParseError err;
  if (!velasm::AssembleSource(src, pkg, err))
    return ::testing::AssertionFailure() << err.loc.line << ":" << err.loc.column << ": " << err.message;
  std::vector<uint8_t> bytes;
  std::string werr;
  if (!Write(pkg, bytes, &werr)) return ::testing::AssertionFailure() << "write: " << werr;
  return ::testing::AssertionSuccess();
}

// Follows a pointer value to its object; target is an index into pkg.objects. The expectation does
// not stop the test, but a target out of range makes at() throw, which gtest reports as a failure.
// The reference points into pkg, so pkg has to outlive it.
const Object& Obj(const Package& pkg, const Value& v) {
  EXPECT_TRUE(v.IsPointer());
  return pkg.objects.at(v.target);
}

// Takes slot 0 of the root object, which is where part and form put their value. The root is
// dereferenced unchecked, so call this after a successful Assemble, and not for a root statement
// whose object has no slots.
const Object& PartFrame(const Package& pkg) { return Obj(pkg, pkg.objects.at(*pkg.root).slots.at(0)); }

// Slot names of a frame whose map has no supermap.
std::vector<std::string> Names(const Package& pkg, const Object& frame) {
  // Slot 0 of a map holds its supermap, so the tags start at index 1 and tag i names frame slot i
  // - 1. Inherited tags are not followed: for a map with a supermap the result would be too short
  // and out of step with the frame's slots. A tag that is no symbol becomes "?".
  std::vector<std::string> names;
  const Object& map = Obj(pkg, frame.cls);
  for (size_t i = 1; i < map.slots.size(); ++i) names.push_back(SymbolName(Obj(pkg, map.slots[i])).value_or("?"));
  return names;
}

// The position of a name in Names is also the index of its value in the frame. A missing name is
// recorded as a failure and yields nil, so a caller that passes the result on to Obj fails there
// as well.
Value Slot(const Package& pkg, const Object& frame, const std::string& name) {
  std::vector<std::string> names = Names(pkg, frame);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return frame.slots.at(i);
  ADD_FAILURE() << "no slot " << name;
  return Value::Nil();
}

// The CodeBlock in slot `name` of the part frame.
struct Code {
  // Raw instruction bytes; compared directly, they also pin the choice between short and long
  // forms.
  std::vector<uint8_t> bytes;
  // Pointers in here are indexes into the package the function came from, so resolve them with
  // that same package.
  std::vector<Value> literals;
  // Slot names of the argument frame, including the three leading ones that the assembler adds.
  // Stays empty when the slot holds no pointer.
  std::vector<std::string> argFrame;
  Value numArgs, cls;
};

Code CodeOf(const Package& pkg, const Value& fn) {
  const Object& cb = Obj(pkg, fn);
  Code c;
  // The fixed indexes 0 to 4 below rely on this slot order. If it changes, this expectation
  // reports it, while the reads that follow would pick up the wrong slots.
  EXPECT_EQ(Names(pkg, cb), (std::vector<std::string>{"class", "instructions", "literals", "argFrame", "numArgs"}));
  c.cls = cb.slots[0];
  c.bytes = Obj(pkg, cb.slots[1]).bytes;
  EXPECT_EQ(ClassName(pkg, Obj(pkg, cb.slots[1])), "instructions");
  c.literals = Obj(pkg, cb.slots[2]).slots;
  EXPECT_EQ(ClassName(pkg, Obj(pkg, cb.slots[2])), "literals");
  if (cb.slots[3].IsPointer()) c.argFrame = Names(pkg, Obj(pkg, cb.slots[3]));
  c.numArgs = cb.slots[4];
  return c;
}

// Assembles one function body and returns its bytecode.
std::vector<uint8_t> BodyBytes(const std::string& body) {
  // The body runs with arguments a, b and locals x, y. Three hidden slots come first in the
  // argument frame, so the names stand for variables 3, 4, 5 and 6.
  Package pkg;
  EXPECT_TRUE(Assemble("part {f: func(a, b) {\n locals x, y\n" + body + "\n}}", pkg)) << body;
  // The expectation above lets the helper go on after a failed assembly; without this check
  // PartFrame would dereference an empty root.
  if (!pkg.root) return {};
  return CodeOf(pkg, PartFrame(pkg).slots.at(0)).bytes;
}

}  // namespace

TEST(Velasm, HelloProgram) {
  Package pkg;
  ASSERT_TRUE(Assemble(R"(
part {
  devInstallScript: func(part, remove) {
    push-literal "Hello"
    push-literal 'Print
    call 1
    return
  }
})", pkg));
  const Object& part = PartFrame(pkg);
  EXPECT_EQ(Names(pkg, part), std::vector<std::string>{"devInstallScript"});
  Code c = CodeOf(pkg, part.slots[0]);
  // An instruction byte holds the opcode in its upper five bits and the operand in the lower
  // three. Push-literal is opcode 3, so literals 0 and 1 give 0x18 and 0x19; call is opcode 5, so
  // call 1 is 5 * 8 + 1 = 0x29; return is operand 2 of opcode 0.
  EXPECT_EQ(c.bytes, (std::vector<uint8_t>{0x18, 0x19, 0x29, 0x02}));
  EXPECT_EQ(SymbolName(Obj(pkg, c.cls)), "CodeBlock");
  ASSERT_EQ(c.literals.size(), 2u);
  EXPECT_EQ(ClassName(pkg, Obj(pkg, c.literals[0])), "String");
  // Strings are stored as big-endian 16-bit units with a zero unit at the end: five letters take
  // 12 bytes.
  EXPECT_EQ(Obj(pkg, c.literals[0]).bytes, (std::vector<uint8_t>{0, 'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0}));
  EXPECT_EQ(SymbolName(Obj(pkg, c.literals[1])), "Print");
  // The declared arguments follow three slots that are not written in the source, which is why the
  // first argument is variable 3.
  EXPECT_EQ(c.argFrame, (std::vector<std::string>{"_nextArgFrame", "_parent", "_implementor", "part", "remove"}));
  EXPECT_EQ(c.numArgs, Value::Int(2));

  // Reads the written file back and requires that the reader finds neither errors nor warnings in
  // an ordinary program.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Write(pkg, bytes, nullptr));
  ReadResult r = Read(bytes);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.warnings.empty());
}

TEST(Velasm, CommentStyles) {
  Package pkg;
  // The character # has two roles: before a digit it starts a raw value, before a space or at the
  // end of the input it starts a comment. So a: #4 is the word 4, while "# three: 4" adds nothing.
  // Slots b and c also show that a line break can separate slots without a comma.
  ASSERT_TRUE(Assemble("// one\n; two\n# three: 4\npart {a: #4 ; five\n b: 2 # six\n c: 3 // seven\n}\n#", pkg));
  EXPECT_EQ(PartFrame(pkg).slots, (std::vector<Value>{Value::Raw(4), Value::Int(2), Value::Int(3)}));
}

TEST(Velasm, ImmediateValues) {
  // The expected word is the whole 32-bit value. Integers are shifted left by two, so 42 becomes
  // 0xA8 and the limits 536870911 and -536870912 become 0x7FFFFFFC and 0x80000000. Characters are
  // the code shifted left by four plus 6: $a is 0x61, giving 0x616. @12 is 12 * 4 + 3, and # takes
  // the word as written.
  struct Case {
    const char* text;
    uint32_t word;
  } cases[] = {
      {"0", 0},           {"42", 42u << 2},          {"-1", 0xFFFFFFFC},     {"0x2A", 0xA8},
      {"536870911", 0x7FFFFFFC}, {"-536870912", 0x80000000},
      {"$a", 0x616},      {"$\\n", 0xA6},            {"$\\41", 0x416},        {"$\\u263A", 0x263A6},
      {"$\\\\", 0x5C6},   {"$;", 0x3B6},             {"nil", kNil},           {"true", kTrue},
      {"@12", (12u << 2) | 3}, {"#0x55552", kSymbolClassMarker}, {"#7", 7},  {"#-1", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Package pkg;
    // The closing brace follows the value directly. For $; this matters: if the semicolon started
    // a comment, the brace would be swallowed and assembly would fail.
    ASSERT_TRUE(Assemble(std::string("part {v: ") + c.text + "}", pkg));
    EXPECT_EQ(PartFrame(pkg).slots[0], Value::Raw(c.word));
  }
}

TEST(Velasm, BinaryObjects) {
  Package pkg;
  ASSERT_TRUE(Assemble(R"(part {
    s: "a\"\\\n\u263A",  z: n"ab",  e: "",
    r: 1.5,  m: -0.0,  big: 1e300,  one: 1.,
    b: binary 'blob <DE AD "hi" 00>,  c: binary #0x55552 <00000000 41 00>,  k: binary nil <>
  })", pkg));
  const Object& p = PartFrame(pkg);
  // Looks a slot up by name and returns a copy of its object's bytes, so the checks below do not
  // depend on the order of slots in the source.
  auto bytes = [&](const char* name) { return Obj(pkg, Slot(pkg, p, name)).bytes; };
  EXPECT_EQ(bytes("s"), (std::vector<uint8_t>{0, 'a', 0, '"', 0, '\\', 0, '\n', 0x26, 0x3A, 0, 0}));
  // The n prefix leaves out the terminating zero unit, so two letters take four bytes. The plain
  // empty string below still has its terminator and takes two.
  EXPECT_EQ(bytes("z"), (std::vector<uint8_t>{0, 'a', 0, 'b'}));
  EXPECT_EQ(bytes("e"), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(bytes("r"), EncodeReal(1.5));
  // Negative zero has to keep its sign bit; a parser that negated an integer zero would lose it
  // and write eight zero bytes.
  EXPECT_EQ(bytes("m"), (std::vector<uint8_t>{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes("big"), EncodeReal(1e300));
  EXPECT_EQ(bytes("one"), EncodeReal(1.0));
  EXPECT_EQ(ClassName(pkg, Obj(pkg, Slot(pkg, p, "r"))), "Real");
  // Quoted text between the angle brackets adds one byte per character and no terminator, unlike a
  // string value.
  EXPECT_EQ(bytes("b"), (std::vector<uint8_t>{0xDE, 0xAD, 'h', 'i', 0}));
  EXPECT_EQ(ClassName(pkg, Obj(pkg, Slot(pkg, p, "b"))), "blob");
  // A hand-made symbol with a wrong hash: exactly the bytes written.
  const Object& c = Obj(pkg, Slot(pkg, p, "c"));
  // The class is given as a raw word and must arrive unchanged. The four zero bytes in front of
  // the name stay zero too; the assembler does not put a computed hash in their place.
  EXPECT_EQ(c.cls, Value::Raw(kSymbolClassMarker));
  EXPECT_EQ(c.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 'A', 0}));
  EXPECT_TRUE(Obj(pkg, Slot(pkg, p, "k")).cls.IsNil());
  EXPECT_TRUE(Obj(pkg, Slot(pkg, p, "k")).bytes.empty());
}

TEST(Velasm, ArraysFramesAndMaps) {
  Package pkg;
  // @m is used by three slots before the line that defines it, so names have to be resolved after
  // the whole source is read. Its tags may be written bare or with a quote: a and 'b both become
  // symbols.
  ASSERT_TRUE(Assemble(R"(
    part {
      plain: [1, 2 3],  pt: [point: 4],  any: array 7 [],  nilc: array nil ['x],
      f: {x: 1, |odd name|: 2},
      s1: frame @m [10, 20],  s2: frame @m [30, 40],
      sub: frame map @m [c] [1, 2, 3],
      bad: frame 5 [1],
    }
    @m = map nil [a, 'b]
  )", pkg));
  const Object& p = PartFrame(pkg);
  const Object& plain = Obj(pkg, Slot(pkg, p, "plain"));
  EXPECT_EQ(plain.flags, kFlagsArray);
  // An array written without a class gets the symbol array; a leading name and colon, as in
  // [point: 4], sets another one.
  EXPECT_EQ(ClassName(pkg, plain), "array");
  EXPECT_EQ(plain.slots, (std::vector<Value>{Value::Int(1), Value::Int(2), Value::Int(3)}));
  EXPECT_EQ(ClassName(pkg, Obj(pkg, Slot(pkg, p, "pt"))), "point");
  EXPECT_EQ(Obj(pkg, Slot(pkg, p, "any")).cls, Value::Int(7));
  EXPECT_TRUE(Obj(pkg, Slot(pkg, p, "nilc")).cls.IsNil());

  const Object& f = Obj(pkg, Slot(pkg, p, "f"));
  EXPECT_EQ(f.flags, kFlagsFrame);
  EXPECT_EQ(Names(pkg, f), (std::vector<std::string>{"x", "odd name"}));
  const Object& fmap = Obj(pkg, f.cls);
  // A map's class slot holds an integer instead of a symbol, and nil in slot 0 means there is no
  // supermap, which Names depends on.
  EXPECT_EQ(fmap.cls, Value::Int(kMapClass));
  EXPECT_TRUE(fmap.slots[0].IsNil());

  // Two frames on one explicit map; a map with that map as supermap.
  const Object& s1 = Obj(pkg, Slot(pkg, p, "s1"));
  const Object& s2 = Obj(pkg, Slot(pkg, p, "s2"));
  // Equal values mean the same target, so both frames share one map object and not two maps with
  // the same tags.
  EXPECT_EQ(s1.cls, s2.cls);
  EXPECT_EQ(Names(pkg, s1), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s2.slots, (std::vector<Value>{Value::Int(30), Value::Int(40)}));
  const Object& sub = Obj(pkg, Slot(pkg, p, "sub"));
  const Object& subMap = Obj(pkg, sub.cls);
  // The inner map stores a pointer to @m instead of copying its tags. It adds the one tag c, so
  // the frame needs three values: two for a and b and one for c. Names would not do here, as it
  // ignores the supermap.
  EXPECT_EQ(subMap.slots[0], s1.cls);
  EXPECT_EQ(SymbolName(Obj(pkg, subMap.slots[1])), "c");
  EXPECT_EQ(sub.slots.size(), 3u);
  // A frame whose map is not a map at all.
  EXPECT_EQ(Obj(pkg, Slot(pkg, p, "bad")).cls, Value::Int(5));
}

TEST(Velasm, HeaderModifiersAndRawObjects) {
  Package pkg;
  // The slot called size comes right after an object with a flags modifier, so the parser has to
  // tell a modifier from the next slot's name.
  ASSERT_TRUE(Assemble(R"(part {
      a: [1] flags 0x43 size 100 reserved 7,
      b: "x" flags 0x50,
      size: 3,
      r: raw <00000C40 00000000 00000002> padding <01 02>,
      p: binary nil <01> padding <AA BB CC>
  })", pkg));
  const Object& p = PartFrame(pkg);
  const Object& a = Obj(pkg, Slot(pkg, p, "a"));
  EXPECT_EQ(a.flags, 0x43);
  // The size is kept as an override beside the real contents: the array still has its one slot
  // while its header will claim 100.
  EXPECT_EQ(a.sizeOverride, 100u);
  EXPECT_EQ(a.reserved, 7u);
  EXPECT_EQ(Obj(pkg, Slot(pkg, p, "b")).flags, 0x50);
  EXPECT_EQ(Slot(pkg, p, "size"), Value::Int(3));  // a slot named like a modifier
  const Object& r = Obj(pkg, Slot(pkg, p, "r"));
  EXPECT_EQ(r.kind, ObjectKind::Raw);
  // A raw object carries its own header in bytes. The first word 0x00000C40 holds the size 12 in
  // its upper 24 bits and the flags 0x40 below; then come a zero word and the class word 2, which
  // is nil.
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0, 0, 0x0C, 0x40, 0, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(r.padding, (std::vector<uint8_t>{1, 2}));
  // Padding is held apart from the contents, so it does not count as part of the binary's one
  // byte.
  EXPECT_EQ(Obj(pkg, Slot(pkg, p, "p")).padding, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

TEST(Velasm, OneSymbolPerSpellingUnlessDefinedAgain) {
  Package pkg;
  // Mentions of a symbol share one object per exact spelling, so 'foo and 'Foo differ. A
  // definition whose value is a symbol makes an object of its own, except that the first one takes
  // over the object already mentioned elsewhere.
  ASSERT_TRUE(Assemble(R"(
    part {a: 'foo, b: 'foo, c: 'Foo, d: @s, e: @t, f: 'bar}
    @s = 'bar          // defines the 'bar that f mentioned before
    @t = 'bar          // a second object spelled bar
  )", pkg));
  const Object& p = PartFrame(pkg);
  EXPECT_EQ(p.slots[0], p.slots[1]);
  EXPECT_NE(p.slots[0], p.slots[2]);
  EXPECT_EQ(p.slots[5], p.slots[3]);
  EXPECT_NE(p.slots[4], p.slots[3]);
  EXPECT_EQ(SymbolName(Obj(pkg, p.slots[4])), "bar");
  // Two objects are expected: the one shared by @s and slot f, and the one made for @t. SymbolName
  // gives no value for an object that is not a symbol, so those compare unequal and add zero.
  size_t bars = 0;
  for (const Object& o : pkg.objects) bars += SymbolName(o) == std::optional<std::string>("bar");
  EXPECT_EQ(bars, 2u);
  // The defining @s comes after the part frame in the file.
  EXPECT_GT(p.slots[3].target, pkg.objects.at(*pkg.root).slots[0].target);
}

TEST(Velasm, NamedObjectsAndAliases) {
  Package pkg;
  // Covers use before definition, a name for a plain integer, a name for another name, and a name
  // given in the middle of a value.
  ASSERT_TRUE(Assemble(R"(
    @k = 42
    part {a: @later, b: @later, c: @k, d: @alias, e: [@self = [1, @self]]}
    @later = "shared"
    @alias = @later
  )", pkg));
  const Object& p = PartFrame(pkg);
  EXPECT_EQ(p.slots[0], p.slots[1]);
  // @k stands for an immediate, so the slot gets the integer itself and no pointer.
  EXPECT_EQ(p.slots[2], Value::Int(42));
  // An alias resolves to the object behind it; no second string is created.
  EXPECT_EQ(p.slots[3], p.slots[0]);
  const Object& outer = Obj(pkg, p.slots[4]);
  // The inner array is the one called @self, and its slot 1 must point back to it. The name
  // therefore has to be known while its own value is still being read.
  const Value inner = outer.slots[0];
  EXPECT_EQ(Obj(pkg, inner).slots[1], inner);  // a cycle through a name
}

TEST(Velasm, InstructionEncoding) {
  // Operands 0 to 6 fit in the low three bits. From 7 on those bits are set to 7, and the operand
  // follows as two big-endian bytes: send 4 is 0x3C, but resend-if-defined 7 is 0x57 0x00 0x07.
  // The word long forces that form for a smaller operand. For push-constant the operand is the
  // encoded value, so 1 becomes 4 and -1 becomes 0xFFFC.
  struct Case {
    const char* line;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"pop", {0x00}},
      {"dup", {0x01}},
      {"return", {0x02}},
      {"push-self", {0x03}},
      {"set-lex-scope", {0x04}},
      {"iter-next", {0x05}},
      {"iter-done", {0x06}},
      {"pop-handlers", {0x07, 0x00, 0x07}},
      {"return long", {0x07, 0x00, 0x02}},
      {"push-constant 1", {0x24}},
      {"push-constant 0", {0x20}},
      {"push-constant nil", {0x22}},
      {"push-constant true", {0x27, 0x00, 0x1A}},
      {"push-constant -1", {0x27, 0xFF, 0xFC}},
      {"push-constant $A", {0x27, 0x04, 0x16}},
      {"push-constant @1", {0x27, 0x00, 0x07}},
      {"push-constant #6", {0x26}},
      {"push-constant #-4", {0x27, 0xFF, 0xFC}},
      {"push-literal #3", {0x1B}},
      {"push-literal #300", {0x1F, 0x01, 0x2C}},
      {"call 1", {0x29}},
      {"call 1 long", {0x2F, 0x00, 0x01}},
      {"invoke 2", {0x32}},
      {"send 4", {0x3C}},
      {"send-if-defined 0", {0x40}},
      {"resend 1", {0x49}},
      {"resend-if-defined 7", {0x57, 0x00, 0x07}},
      {"branch 0", {0x58}},
      {"branch 300", {0x5F, 0x01, 0x2C}},
      {"branch-if-true 2", {0x62}},
      {"branch-if-false 2", {0x6A}},
      {"get-var 3", {0x7B}},
      {"get-var a", {0x7B}},
      {"get-var b", {0x7C}},
      {"get-var x", {0x7D}},
      {"get-var y", {0x7E}},
      {"get-var _parent", {0x79}},
      {"make-frame 2", {0x82}},
      {"make-array 65535", {0x8F, 0xFF, 0xFF}},
      {"get-path 1", {0x91}},
      {"set-path 0", {0x98}},
      {"set-var y", {0xA6}},
      {"incr-var x", {0xB5}},
      {"branch-if-loop-not-done 0", {0xB8}},
      {"freq-func add", {0xC0}},
      {"freq-func 10", {0xC7, 0x00, 0x0A}},
      {"less-than", {0xC7, 0x00, 0x0A}},
      {"not", {0xC5}},
      {"class-of", {0xC7, 0x00, 0x18}},
      {"freq-func 99", {0xC7, 0x00, 0x63}},
      {"new-handlers", {0xC8}},
      {"new-handlers 9", {0xCF, 0x00, 0x09}},
      {"op 1 0", {0x08}},
      {"op 26 5", {0xD5}},
      {"op 0 8", {0x07, 0x00, 0x08}},
      {"op 31 0 long", {0xFF, 0x00, 0x00}},
      {"bytes <08 07 00>", {0x08, 0x07, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The lines run inside BodyBytes, so the rows with names depend on its arguments and locals:
    // get-var a is variable 3, or 0x7B.
    EXPECT_EQ(BodyBytes(c.line), c.bytes);
  }
}

// In the first case L starts at 6 and L2 at 7 when both branches are short. An operand of 7 needs
// three bytes, which moves L to 8; the second branch then needs three bytes too, and the labels
// settle at 10 and 11, the 0x0A and 0x0B in the result. In the second case the label end equals
// the code length, 5, since no instruction follows it.
TEST(Velasm, LabelsWidenUntilTheLayoutSettles) {
  // Both branches fit the short form only if the other does; widening the
  // first moves L past 6 and widens the second too.
  EXPECT_EQ(BodyBytes(R"(
      branch L2
      branch L
      pop pop pop pop
    L: pop
    L2: return)"),
            (std::vector<uint8_t>{0x5F, 0x00, 0x0B, 0x5F, 0x00, 0x0A, 0, 0, 0, 0, 0, 0x02}));
  // Backward branch to 0, forward branch to the end of the code, forced long.
  EXPECT_EQ(BodyBytes(R"(
    top:
      get-var x
      branch-if-false end long
      branch top
    end:)"),
            (std::vector<uint8_t>{0x7D, 0x6F, 0x00, 0x05, 0x58}));
  // A loop test branching back.
  EXPECT_EQ(BodyBytes(R"(
      push-constant 1
      push-constant 0
    again:
      push-constant 5
      branch-if-loop-not-done again)"),
            (std::vector<uint8_t>{0x24, 0x20, 0x27, 0x00, 0x14, 0xBA}));
}

TEST(Velasm, LiteralsAreSharedAndExtendTheExplicitTable) {
  Package pkg;
  // The explicit table fills literals 0 and 1, and new values are appended from 2. The strings
  // take 2 and 3, the symbol |odd x| takes 4, the integer 7 takes 5 for both pushes, the array
  // takes 6 and the function 7. Index 7 no longer fits the short form, hence the last three bytes
  // 0x1F 0x00 0x07.
  ASSERT_TRUE(Assemble(R"(part {f: func() {
      literals [99, 'Print]
      push-literal 'Print      // already literal 1
      push-literal "a"
      push-literal "a"         // a second string object
      find-var Print           // the symbol again
      find-and-set-var |odd x|
      push-literal #0
      push-literal 7
      push-literal 7
      push-literal [1, 2]
      push-literal func(q) { return }
  }})", pkg));
  Code c = CodeOf(pkg, PartFrame(pkg).slots[0]);
  EXPECT_EQ(c.bytes, (std::vector<uint8_t>{0x19, 0x1A, 0x1B, 0x71, 0xAC, 0x18, 0x1D, 0x1D, 0x1E, 0x1F, 0x00, 0x07}));
  // Eight entries for eleven lines of source: a repeated symbol or integer reuses its entry, and
  // #0 names an index without adding one.
  ASSERT_EQ(c.literals.size(), 8u);
  EXPECT_EQ(c.literals[0], Value::Int(99));
  EXPECT_EQ(SymbolName(Obj(pkg, c.literals[1])), "Print");
  // Two equal string literals stay two objects, unlike symbols and integers.
  EXPECT_NE(c.literals[2], c.literals[3]);
  EXPECT_EQ(SymbolName(Obj(pkg, c.literals[4])), "odd x");
  EXPECT_EQ(c.literals[5], Value::Int(7));
  EXPECT_EQ(ClassName(pkg, Obj(pkg, c.literals[6])), "array");
  // The nested function is a complete CodeBlock stored as a literal, with an argument count of its
  // own.
  Code inner = CodeOf(pkg, c.literals[7]);
  EXPECT_EQ(inner.bytes, std::vector<uint8_t>{0x02});
  EXPECT_EQ(inner.numArgs, Value::Int(1));
}

TEST(Velasm, FunctionDirectivesCraftOddCodeBlocks) {
  Package pkg;
  // Each directive replaces one part of the CodeBlock and leaves the others as derived from the
  // argument list, so the parts can contradict each other. That gives tests a way to build
  // functions that do not match their own description.
  ASSERT_TRUE(Assemble(R"(part {
      liar: func(a) { numargs 3  return },
      small: func(a, b) { argframe {x: nil}  return },
      notfn: func() { class 'Nope  return },
      code: code { push-literal #1  return }
  })", pkg));
  const Object& p = PartFrame(pkg);
  EXPECT_EQ(CodeOf(pkg, Slot(pkg, p, "liar")).numArgs, Value::Int(3));
  Code small = CodeOf(pkg, Slot(pkg, p, "small"));
  // The given frame replaces the derived one completely, including the three hidden slots, while
  // the count stays at the two declared arguments.
  EXPECT_EQ(small.argFrame, std::vector<std::string>{"x"});
  EXPECT_EQ(small.numArgs, Value::Int(2));
  EXPECT_EQ(SymbolName(Obj(pkg, CodeOf(pkg, Slot(pkg, p, "notfn")).cls)), "Nope");
  const Object& code = Obj(pkg, Slot(pkg, p, "code"));
  // A code block in braces yields the bare instructions object, without a CodeBlock around it, so
  // CodeOf cannot be used on it.
  EXPECT_EQ(ClassName(pkg, code), "instructions");
  EXPECT_EQ(code.bytes, (std::vector<uint8_t>{0x19, 0x02}));
  // All CodeBlocks share one map.
  EXPECT_EQ(Obj(pkg, Slot(pkg, p, "liar")).cls, Obj(pkg, Slot(pkg, p, "small")).cls);
}

TEST(Velasm, FormAndRootStatements) {
  Package form;
  ASSERT_TRUE(Assemble("form {_VelInstallScript: func(remove) { return }}", form));
  const Object& pf = PartFrame(form);
  // The form statement wraps its frame in another one with the single slot theForm; part puts its
  // value in the root array directly.
  EXPECT_EQ(Names(form, pf), std::vector<std::string>{"theForm"});
  const Object& theForm = Obj(form, pf.slots[0]);
  EXPECT_EQ(Names(form, theForm), std::vector<std::string>{"_VelInstallScript"});
  EXPECT_EQ(CodeOf(form, theForm.slots[0]).numArgs, Value::Int(1));

  Package root;
  // A root statement makes its object the root itself, without the one-slot array that part adds.
  // The unused @x is defined first to show that the order in the source does not decide which
  // object is laid out first.
  ASSERT_TRUE(Assemble("@x = [1]\nroot binary nil <01>", root));
  std::vector<uint8_t> bytes;
  Layout layout;
  ASSERT_TRUE(Write(root, bytes, nullptr, &layout));
  EXPECT_EQ(root.objects[*root.root].bytes, std::vector<uint8_t>{1});
  EXPECT_EQ(layout.offsets[*root.root], layout.directorySize);  // laid out first all the same
}

TEST(Velasm, PackageDirectives) {
  Package pkg;
  // The checks below look at the Package fields, but Assemble also has to get this combination
  // through Write. Note that .dirsize accepts 40, whereas .directory refuses 44, so the two are
  // separate settings.
  ASSERT_TRUE(Assemble(R"(
    .name "demo"
    .size 4096
    .dirsize 40
    .truncate 70
    .signature "Package0"
    .trailing <00 01 "z">
    part {}
  )", pkg));
  EXPECT_EQ(pkg.name, "demo");
  EXPECT_EQ(pkg.sizeField, 4096u);
  EXPECT_EQ(pkg.directorySize, 40u);
  EXPECT_EQ(pkg.truncateTo, 70u);
  EXPECT_EQ(pkg.signature, "Package0");
  EXPECT_EQ(pkg.trailing, (std::vector<uint8_t>{0, 1, 'z'}));
}

// .directory moves the part data: offset 44 names where it starts, the
// first object is there, and the fields that do not fit are left out.
TEST(Velasm, DirectoryOfAnyLength) {
  // A directory of 48 bytes ends right after the field at offset 44. At 52 the part count fits but
  // no part entry does, so the count is 0. At 84 there is one part but no room for its name, and
  // from 92 on the name length is 8.
  struct Case { uint32_t size; uint32_t parts; uint16_t nameLength; } cases[] = {
      {48, 0, 0}, {52, 0, 0}, {84, 1, 0}, {92, 1, 8}, {100, 1, 8}, {4100, 1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Package pkg;
    ASSERT_TRUE(Assemble(".directory " + std::to_string(c.size) + "\npart {a: 1}", pkg));
    std::vector<uint8_t> bytes;
    Layout layout;
    ASSERT_TRUE(Write(pkg, bytes, nullptr, &layout));
    // Reads a big-endian word. The casts come before the shifts because a byte is otherwise
    // promoted to a signed int, which a shift by 24 could overflow.
    auto be32 = [&](size_t at) {
      return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    EXPECT_EQ(layout.directorySize, c.size);
    EXPECT_EQ(be32(44), c.size);
    EXPECT_EQ(layout.offsets[*pkg.root], c.size);
    // The upper 24 bits of an object's first word are its size: 12 bytes of header and one slot of
    // 4 make 16.
    EXPECT_EQ(be32(c.size) >> 8, 16u);  // the root array of one slot
    // With 48 bytes there is no part count; offset 48 already holds the first object's header.
    if (c.size >= 52) {
      EXPECT_EQ(be32(48), c.parts);
    }
    EXPECT_EQ(bytes[27], c.nameLength);
  }
  // Assemble reports failures of both the parser and Write, so this check holds whichever of them
  // refuses the length.
  Package small;
  ::testing::AssertionResult tooSmall = Assemble(".directory 44\npart {}", small);
  EXPECT_FALSE(tooSmall);
  EXPECT_NE(std::string(tooSmall.message()).find("smaller than its fixed fields"), std::string::npos);
}

TEST(Velasm, ErrorsNameTheirLineAndColumn) {
  // Lines and columns count from 1, and an error at the end of the input points just past the last
  // character: "part {a: 1" has ten characters and fails at column 11. The push-constant rows
  // follow from the encoding: 9000 becomes 36000, beyond the 32767 that 16 signed bits can hold.
  struct Case {
    const char* src;
    int line, column;
    // A part of the expected message, matched anywhere in the text, so that wording around it can
    // change.
    const char* message;
  } cases[] = {
      {"", 1, 1, "no part, form or root"},
      {"part {}\nform {}", 2, 1, "a package has one root"},
      {"part {a: }", 1, 10, "expected a value"},
      {"part {a 1}", 1, 7, "expected 'name: value'"},
      {"part {a: 1, a: 2}", 1, 13, "slot 'a' appears twice"},
      {"part {a: Print}", 1, 10, "not 'Print' (a symbol is written 'Print)"},
      {"part {a: 1", 1, 11, "missing '}'"},
      {"part [1, 2", 1, 11, "missing ']'"},
      {"part \"abc", 1, 6, "unterminated string"},
      {"part \"a\\qb\"", 1, 8, "unknown escape \\q"},
      {"part \"\\u12\"", 1, 7, "\\u needs four hexadecimal digits"},
      {"part 536870912", 1, 6, "outside the 30-bit range"},
      {"part 12abc", 1, 8, "unexpected character after number"},
      {"part <0A 1>", 1, 11, "odd number of hexadecimal digits"},
      {"part binary nil <0G>", 1, 19, "unexpected 'G'"},
      {"part @nowhere", 1, 6, "undefined @nowhere"},
      {"@a = 1\n@a = 2\npart {}", 2, 1, "@a is defined twice (first at 1:1)"},
      {"@a = @b\n@b = @a\npart @a", 1, 6, "defined in terms of itself"},
      {"part 5 flags 3", 1, 8, "flags applies only to an object"},
      {"part [1] flags 300", 1, 16, "flags must fit in 8 bits"},
      {"part [1] padding <0102030405060708>", 1, 18, "padding is at most 7 bytes"},
      {"part 'x padding <00>", 1, 9, "padding applies only to an object"},
      {".size -1\npart {}", 1, 7, ".size needs an unsigned"},
      {".signature \"pkg\"\npart {}", 1, 12, "exactly 8 characters"},
      {".bogus 1\npart {}", 1, 1, "unknown directive .bogus"},
      {".name \"a\"\n.name \"b\"\npart {}", 2, 1, ".name given twice"},
      {"root 5", 1, 1, "root must be an object"},
      {"banana", 1, 1, "expected part, form, root"},
      {"part {f: func(a) {\n  jump 3\n}}", 2, 3, "unknown instruction 'jump'"},
      {"part {f: func(a) {\n  call\n}}", 3, 1, "call needs an operand"},
      {"part {f: func(a) {\n  call 70000\n}}", 2, 8, "must be an integer from 0 to 65535"},
      {"part {f: func(a) {\n  get-var zz\n}}", 2, 11, "'zz' is not an argument or local"},
      {"part {f: func(a, a) { return }}", 1, 18, "'a' is already an argument or local"},
      {"part {f: func(a) { locals a  return }}", 1, 27, "'a' is already an argument or local"},
      {"part {f: func(a) {\n  branch nowhere\n}}", 2, 10, "unknown label 'nowhere'"},
      {"part {f: func(a) {\n here:\n here:\n}}", 3, 2, "label 'here' is defined twice"},
      {"part {f: func(a) { push-constant 9000 }}", 1, 34, "does not fit in 16 signed bits"},
      {"part {f: func(a) { push-constant $\\u0800 }}", 1, 34, "does not fit in 16 signed bits"},
      {"part {f: func(a) { push-constant 'x }}", 1, 34, "push-constant needs"},
      {"part {f: func(a) { freq-func plus }}", 1, 30, "unknown freq-func primitive 'plus'"},
      {"part {f: func(a) { op 32 0 }}", 1, 23, "op needs an opcode from 0 to 31"},
      {"part {f: code { push-literal \"x\" }}", 1, 30, "takes a literal index #n"},
      {"part {f: code { get-var a }}", 1, 25, "code { } has no named locals"},
      {"part {f: func(a) { return }", 1, 28, "missing '}'"},
      {"part {f: func(a) { bytes 1 }}", 1, 26, "bytes needs <hex bytes>"},
      {"part $", 1, 6, "$ needs a character"},
      {"part '", 1, 6, "' needs a symbol name"},
      {"part |abc", 1, 6, "unterminated |name|"},
      {"part {}\n  /* no */", 2, 3, "/* comments are not supported"},
      {"part {} ~", 1, 9, "unexpected character '~'"},
      {"part #x", 1, 6, "# needs a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    Package pkg;
    velasm::ParseError err;
    // Calls the assembler directly, because Assemble would flatten the position into text. The
    // assertion ends the test at a source that is accepted by mistake, since err would then
    // describe nothing.
    ASSERT_FALSE(velasm::AssembleSource(c.src, pkg, err));
    EXPECT_EQ(err.loc.line, c.line) << err.message;
    EXPECT_EQ(err.loc.column, c.column) << err.message;
    EXPECT_NE(err.message.find(c.message), std::string::npos) << err.message;
  }
}

// Every form that holds values, nested 256 deep, assembles; one level more
// is refused at the value that goes too deep, and so is a nesting deep
// enough to have exhausted the stack.
TEST(Velasm, NestingIsBoundedInsteadOfExhaustingTheStack) {
  // An empty inner means that the brackets alone already form a value. The other forms need one
  // inside: in array, frame and map it is the class or supermap that nests, not the elements.
  struct Form {
    const char* open;
    const char* inner;
    const char* close;
  } forms[] = {
      {"[", "", "]"},
      {"{a: ", "1", "}"},
      {"array ", "nil", " []"},
      {"frame ", "nil", " []"},
      {"map ", "nil", " []"},
      {"func() { push-literal ", "1", " return }"},
      {"func() { argframe ", "nil", " return }"},
  };
  // `levels` values, each inside the one before; the innermost is `inner`
  // when the form has one.
  auto nest = [](const Form& f, int levels) {
    // The inner value counts as a level itself. Three levels of [ give [[[]]], while three levels
    // of {a: give {a: {a: 1}}, with two openings.
    int opens = *f.inner ? levels - 1 : levels;
    std::string s = "part ";
    for (int i = 0; i < opens; ++i) s += f.open;
    s += f.inner;
    for (int i = 0; i < opens; ++i) s += f.close;
    return s;
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.open);
    Package ok;
    EXPECT_TRUE(Assemble(nest(f, 256), ok));
    // 257 is the first depth past the limit. The depth of 200000 must give the same message and
    // column, which shows that the parser stops at the limit and does not descend further first.
    for (int levels : {257, 200000}) {
      Package pkg;
      velasm::ParseError err;
      ASSERT_FALSE(velasm::AssembleSource(nest(f, levels), pkg, err)) << levels;
      EXPECT_EQ(err.message, "value is nested too deeply (more than 256 levels)");
      EXPECT_EQ(err.loc.line, 1);
      // "part " takes five columns, so the outermost value starts at 6, and 256 openings stand
      // before the value that is refused. For [ that is column 262, for the four characters of {a:
      // it is 1030.
      EXPECT_EQ(err.loc.column, 6 + 256 * std::strlen(f.open));
    }
  }
}
