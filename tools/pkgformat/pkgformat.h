// pkgformat: the package0 file format as the tools see it.
//
// One in-memory object model (Package, Object, Value), a writer that lays
// it out as a package file, a reader that parses and checks a file the way
// the machine's loader does, SymbolHash, and the bytecode opcode table with
// an instruction encoder and decoder. velasm, veldump and velc all go
// through this library; nothing else in the toolchain knows byte offsets.
//
// File layout written here (every number big-endian):
//   0   "package0"
//   8   type 'xxxx', flags 0, version 0, copyright InfoRef 0
//   24  name InfoRef (offset into the variable data, length in bytes)
//   28  size of the whole file
//   32  creation date 0, two reserved words 0
//   44  directory size: the offset at which the part data starts
//   48  number of parts (1), then one 32-byte part entry for the part data
//   84  variable data: the package name in UTF-16BE with a final 0
//       padded with zeros to a multiple of 8, so the part data is 8-aligned
//   directory size: the part data, one object after another, each at an
//       offset (from the start of the part data) that is a multiple of 8.
// The machine reads only the signature, the size and the directory size.
//
// An object: size word ((12 + payload) << 8 | flags), reserved word, class
// word, payload. A pointer Ref in the file holds the target object's offset
// from the start of the file plus 1. The first object of the part data is
// an array (or frame) whose element 0 is the part frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pkgformat {

// ---------------------------------------------------------------------------
// Constants of the format.

constexpr uint32_t kNil = 0x2;
constexpr uint32_t kTrue = 0x1A;
constexpr uint32_t kSymbolClassMarker = 0x55552;  // class word of every symbol

constexpr uint8_t kFlagsBinary = 0x40;
constexpr uint8_t kFlagsArray = 0x41;
constexpr uint8_t kFlagsFrame = 0x43;
constexpr uint8_t kPrimClassMask = 0x5F;

constexpr uint32_t kHeaderSize = 12;           // size, reserved, class words
constexpr uint32_t kMaxObjectSize = 0xFFFFFF;  // 24-bit size field, header included
constexpr uint32_t kObjectAlign = 8;

constexpr uint32_t kSizeFieldOffset = 28;
constexpr uint32_t kDirectorySizeOffset = 44;
constexpr uint32_t kDirectoryHeaderSize = 48;  // fixed fields up to numParts
constexpr uint32_t kPartEntrySize = 32;

// Class of the frame maps the tools make: the integer 2 (Ref 8), as the
// machine's own maps.
constexpr int32_t kMapClass = 2;

// ---------------------------------------------------------------------------
// Refs as they appear in a package.

// Index of an object in Package::objects.
using ObjectId = uint32_t;

// A Ref to be written: either a literal 32-bit word (integers, characters,
// nil, TRUE, magic pointers, or any raw word, even a pointer-tagged one that
// points nowhere) or a pointer to an object of the same package, which the
// writer turns into that object's file offset + 1.
struct Value {
  enum class Kind : uint8_t { Word, Pointer };
  Kind kind = Kind::Word;
  uint32_t word = kNil;  // Kind::Word: the Ref as written
  ObjectId target = 0;   // Kind::Pointer: the object pointed to

  static Value Int(int32_t v) { return Raw(static_cast<uint32_t>(v) << 2); }  // wraps to 30 bits
  static Value Char(uint32_t code) { return Raw(((code & 0xFFFF) << 4) | 6); }
  static Value Nil() { return Raw(kNil); }
  static Value True() { return Raw(kTrue); }
  static Value Magic(uint32_t index) { return Raw((index << 2) | 3); }
  static Value Raw(uint32_t w) { return Value{Kind::Word, w, 0}; }
  static Value Ptr(ObjectId id) { return Value{Kind::Pointer, 0, id}; }

  bool IsPointer() const { return kind == Kind::Pointer; }
  bool IsNil() const { return kind == Kind::Word && word == kNil; }
  bool operator==(const Value&) const = default;
};

// ---------------------------------------------------------------------------
// Objects.

enum class ObjectKind : uint8_t {
  Binary,   // payload is `bytes`
  Slotted,  // payload is `slots`, one Ref each (arrays and frames)
  Raw,      // `bytes` are written verbatim, header included (crafted files)
};

struct Object {
  ObjectKind kind = ObjectKind::Binary;
  uint8_t flags = kFlagsBinary;  // written as is: any value, also unknown classes
  Value cls = Value::Nil();      // class word; a frame's map; a symbol's marker
  uint32_t reserved = 0;         // the reserved header word
  std::vector<uint8_t> bytes;    // Binary payload, or the whole Raw object
  std::vector<Value> slots;      // Slotted payload
  // When set, the size word's bits 8-31 hold this instead of 12 + payload.
  // The object is still laid out by its real length: this makes a header
  // that lies, for loader tests.
  std::optional<uint32_t> sizeOverride;
  // Written after the object in place of the zero padding, at most up to
  // the next 8-byte boundary. The reader keeps padding that is not zero
  // here, so that crafted files write back unchanged.
  std::vector<uint8_t> padding;

  uint32_t PayloadSize() const;   // bytes written after the header
  uint32_t WrittenSize() const;   // header + payload (Raw: bytes.size())
};

struct CodeBlockContents;

// A whole package: its objects and, for crafted files, overrides of what
// the writer would otherwise compute.
struct Package {
  std::vector<Object> objects;
  // Laid out first, at the start of the part data; the others follow in
  // vector order. Must be set before writing.
  std::optional<ObjectId> root;
  std::string name = "vel";  // package name in the directory (UTF-8)

  // Crafted-file overrides.
  std::optional<std::string> signature;  // 8 bytes replacing "package0"
  std::optional<uint32_t> sizeField;     // value written at offset 28
  std::optional<uint32_t> directorySize; // value written at offset 44 (layout unchanged)
  // The directory's real length: the part data starts here and offset 44
  // says so. Directory fields that do not fit in it are left out (the
  // number of parts and the part entry, then the name). Unset: the smallest
  // multiple of 8 that holds the fields and the name.
  std::optional<uint32_t> directoryLayout;
  std::optional<uint32_t> truncateTo;    // cut the finished file to this length
  std::vector<uint8_t> trailing;         // appended after the last object (counted in the size)

  // Builders. Each appends one object (AddSymbol at most one per exact
  // spelling) and returns its id.
  ObjectId Add(Object obj);
  ObjectId AddSymbol(std::string_view name);
  ObjectId AddBinary(Value cls, std::vector<uint8_t> bytes);
  // UTF-8 text stored as UTF-16BE; `terminate` appends the final 0 that
  // compiled strings carry. Code points above U+FFFF become surrogate pairs.
  ObjectId AddString(std::string_view utf8, bool terminate = true);
  ObjectId AddString16(std::u16string_view text, bool terminate = true);
  ObjectId AddReal(double v);
  ObjectId AddArray(Value cls, std::vector<Value> elements);
  // A frame map: element 0 the supermap (nil or a pointer), then one
  // symbol per name. Class kMapClass.
  ObjectId AddMap(const std::vector<std::string>& names, Value supermap = Value::Nil());
  ObjectId AddFrameWithMap(ObjectId map, std::vector<Value> values);
  // A frame with its own new map naming `slots` in order.
  ObjectId AddFrame(const std::vector<std::pair<std::string, Value>>& slots);
  // The root array (class nil) whose element 0 is `partFrame`; also sets root.
  ObjectId AddRoot(Value partFrame);

  Value Sym(std::string_view name) { return Value::Ptr(AddSymbol(name)); }

  // A CodeBlock (see CodeBlockContents). All CodeBlocks of a package share
  // one frame map.
  ObjectId AddCodeBlock(const CodeBlockContents& contents);

 private:
  std::map<std::string, ObjectId, std::less<>> symbols_;
  std::optional<ObjectId> codeBlockMap_;
  std::optional<ObjectId> debugCodeBlockMap_;
};

// A CodeBlock to build: a frame with the slots class ('CodeBlock),
// instructions (binary of class 'instructions), literals (array of class
// 'literals), argFrame and numArgs. The arg frame has the slots
// _nextArgFrame, _parent, _implementor, the arguments, then the locals, all
// nil. numArgs is argNames.size() unless overridden. With debugInfo the
// CodeBlock has a sixth slot, debugInfo, holding that value (the source
// positions velc -g writes); such CodeBlocks share a map of their own.
struct CodeBlockContents {
  std::vector<uint8_t> instructions;
  std::vector<Value> literals;
  std::vector<std::string> argNames;
  std::vector<std::string> localNames;
  std::optional<int32_t> numArgs;
  std::optional<Value> debugInfo;
};
inline ObjectId AddCodeBlock(Package& pkg, const CodeBlockContents& contents) {
  return pkg.AddCodeBlock(contents);
}

// Index of the first local in an arg frame: 0 _nextArgFrame, 1 _parent
// (receiver), 2 _implementor, then arguments and locals.
constexpr uint16_t kFirstArgIndex = 3;

// ---------------------------------------------------------------------------
// Writer.

struct Layout {
  uint32_t directorySize = 0;          // where the part data starts
  std::vector<uint32_t> offsets;       // file offset of each object, by id
  uint32_t fileSize = 0;               // before truncation
};

// Lays out `pkg` as a package file in `out`. Returns false with a message in
// `error` when the package cannot be written (no root, a pointer to an
// object that does not exist, an object larger than the size field allows,
// a signature that is not 8 bytes, padding longer than the gap to the next
// 8-byte boundary). Overrides are applied as given, even when they make
// the file invalid. The part entry's sizes follow the size field.
bool Write(const Package& pkg, std::vector<uint8_t>& out, std::string* error,
           Layout* layout = nullptr);

// ---------------------------------------------------------------------------
// Reader.

struct Problem {
  uint32_t offset;      // file offset the problem is about
  std::string message;  // lower case, no final period
};

struct ReadResult {
  // What the loader refuses: a bad signature or version, a file shorter
  // than its size field, a directory size beyond the size, headers or
  // objects running past the part data, objects smaller than their header,
  // pointers (class words and slots of binaries, arrays and frames) that do
  // not name the start of an object in the part data, symbols whose payload
  // has no hash and NUL-terminated name, no first object, or a first object
  // that is neither an array nor a frame with at least one slot.
  std::vector<Problem> errors;
  // What loads but will misbehave: a stored symbol hash that is not the
  // SymbolHash of its name, a file longer than its size field, an object of
  // no known primitive class, a part frame that is not a frame, a frame
  // whose map chain is not arrays of symbols naming exactly its slots.
  std::vector<Problem> warnings;

  uint32_t fileLength = 0;
  std::string signature;        // the first 8 bytes (fewer if the file is shorter)
  uint32_t sizeField = 0;       // 0 when the file is too short to hold it
  uint32_t directorySize = 0;
  uint32_t numParts = 0;        // as stored (not used by the machine)

  // The objects that could be parsed, in file order (id = position), with
  // pointers that name an object turned into Value::Ptr and any other word
  // kept as Value::Raw. Binaries come back as ObjectKind::Binary, arrays
  // and frames as Slotted (an array or frame whose payload is not a whole
  // number of words as Binary), objects of unknown class as Binary with
  // their flags. root is object 0 when there is one; name is recovered from
  // a directory laid out as above, else left empty. The walk follows the
  // size words, so no sizeOverride arises. So that Write gives back the
  // same file when the directory is one of ours: non-zero padding is kept
  // in Object::padding, bytes after the last object parsed (a failed walk,
  // or what lies beyond the size field) in trailing, and a size field that
  // differs from the layout in sizeField.
  Package package;
  std::vector<uint32_t> offsets;  // file offset of each object

  bool ok() const { return errors.empty(); }
  std::optional<ObjectId> ObjectAt(uint32_t fileOffset) const;
};

ReadResult Read(std::span<const uint8_t> file);

// ---------------------------------------------------------------------------
// Symbols and values.

// Sum of the upper-cased bytes (a-z only), times 0x9E3779B9, mod 2^32.
uint32_t SymbolHash(std::string_view name);

// Name of a symbol object (payload after the hash, up to the NUL); nullopt
// if `obj` is not a well-formed symbol.
std::optional<std::string> SymbolName(const Object& obj);

bool IsSymbol(const Object& obj);
// Class symbol name of a binary or array (nullopt when the class is not a
// pointer to a symbol in `pkg`).
std::optional<std::string> ClassName(const Package& pkg, const Object& obj);

// UTF-8 to UTF-16BE bytes; false on malformed UTF-8.
bool EncodeUtf16BE(std::string_view utf8, bool terminate, std::vector<uint8_t>& out);
// Reads a whole file (package or source text) into text; false when it
// cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& text);

// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, uint32_t cp);
// Big-endian 8-byte payload of a Real.
std::vector<uint8_t> EncodeReal(double v);
double DecodeReal(std::span<const uint8_t> payload);  // payload.size() >= 8

// ---------------------------------------------------------------------------
// Source positions, as velc -g writes them into a CodeBlock's debugInfo
// slot: a frame {file: String, lines: binary of class sourceLines,
// positions: binary of class positions}, slots in that order.
//   positions: 12-byte records, big-endian u32 pc, line, column, by
//     ascending pc. A record holds for the instructions from its pc up to
//     the next record's pc; every function's first instruction has one.
//   sourceLines: records of big-endian u32 line number and u32 byte
//     length, then the line's UTF-8 text without its line end, by
//     ascending line number; only lines that some position names.
// Lines and columns count from 1, columns in characters.

struct SourcePosition {
  uint32_t pc = 0;
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const SourcePosition&) const = default;
};
struct SourceLine {
  uint32_t line = 0;
  std::string text;
};
std::vector<uint8_t> EncodePositions(const std::vector<SourcePosition>& positions);
// nullopt when the payload is not a whole number of records.
std::optional<std::vector<SourcePosition>> DecodePositions(std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeSourceLines(const std::vector<SourceLine>& lines);
// nullopt when a record runs past the payload.
std::optional<std::vector<SourceLine>> DecodeSourceLines(std::span<const uint8_t> payload);
constexpr uint32_t kPositionRecordSize = 12;

// ---------------------------------------------------------------------------
// Bytecode.
//
// An instruction is one byte, opcode << 3 | B, when B is 0 to 6, or three
// bytes, opcode << 3 | 7 then B big-endian, for any B (the only form for B
// of 7 or more). Simple instructions are opcode 0 with B naming the
// operation.

enum class Operand : uint8_t {
  None,       // simple instruction: B is fixed
  Literal,    // index into the literals array
  Constant,   // the Ref itself, sign-extended from 16 bits
  Count,      // argument, slot or element count
  Target,     // absolute byte index of a branch target
  Local,      // index into the arg frame
  Flag,       // 0 or not 0
  Primitive,  // freq-func index
  Unused,     // opcode exists but is not implemented by the machine
};

struct OpcodeInfo {
  const char* mnemonic;
  uint8_t opcode;   // 0 to 31
  uint16_t fixedB;  // Operand::None only
  Operand operand;
};

constexpr uint8_t kOpSimple = 0;
constexpr uint8_t kOpPushLiteral = 3;
constexpr uint8_t kOpPushConstant = 4;
constexpr uint8_t kOpCall = 5;
constexpr uint8_t kOpInvoke = 6;
constexpr uint8_t kOpSend = 7;
constexpr uint8_t kOpSendIfDefined = 8;
constexpr uint8_t kOpResend = 9;
constexpr uint8_t kOpResendIfDefined = 10;
constexpr uint8_t kOpBranch = 11;
constexpr uint8_t kOpBranchIfTrue = 12;
constexpr uint8_t kOpBranchIfFalse = 13;
constexpr uint8_t kOpFindVar = 14;
constexpr uint8_t kOpGetVar = 15;
constexpr uint8_t kOpMakeFrame = 16;
constexpr uint8_t kOpMakeArray = 17;
constexpr uint8_t kOpGetPath = 18;
constexpr uint8_t kOpSetPath = 19;
constexpr uint8_t kOpSetVar = 20;
constexpr uint8_t kOpFindAndSetVar = 21;
constexpr uint8_t kOpIncrVar = 22;
constexpr uint8_t kOpBranchIfLoopNotDone = 23;
constexpr uint8_t kOpFreqFunc = 24;
constexpr uint8_t kOpNewHandlers = 25;

constexpr uint16_t kSimplePop = 0, kSimpleDup = 1, kSimpleReturn = 2, kSimplePushSelf = 3,
                   kSimpleSetLexScope = 4, kSimpleIterNext = 5, kSimpleIterDone = 6,
                   kSimplePopHandlers = 7;

// make-array with this B takes size and class from the stack.
constexpr uint16_t kMakeArraySized = 0xFFFF;

// Every named instruction, simple ones first.
std::span<const OpcodeInfo> Opcodes();
const OpcodeInfo* FindMnemonic(std::string_view mnemonic);
// The entry describing (opcode, B); nullptr for invalid ones (opcodes 1, 2,
// 26-31, simple B above 7).
const OpcodeInfo* Describe(uint8_t opcode, uint16_t b);

// The 25 freq-func primitives by index: "add", "subtract", "aref",
// "set-aref", "equals", "not", "not-equals", "multiply", "divide", "div",
// "less-than", "greater-than", "greater-or-equal", "less-or-equal",
// "bit-and", "bit-or", "bit-not", "new-iterator", "length", "clone",
// "set-class", "add-array-slot", "stringer", "has-path", "class-of".
constexpr int kNumFreqFuncs = 25;
const char* FreqFuncName(uint16_t index);       // nullptr beyond 24
std::optional<uint16_t> FindFreqFunc(std::string_view name);

// Appends one instruction. Short form when B <= 6 unless forceLong.
void EncodeInstruction(std::vector<uint8_t>& out, uint8_t opcode, uint16_t b,
                       bool forceLong = false);
inline uint32_t EncodedLength(uint16_t b, bool forceLong = false) {
  return (b <= 6 && !forceLong) ? 1 : 3;
}

struct Instruction {
  uint32_t pc = 0;      // byte index of the first byte
  uint8_t opcode = 0;
  uint16_t b = 0;
  bool longForm = false;
  uint32_t length = 1;  // 1 or 3
};
// Decodes the instruction at `pc`; false if pc is past the end or a long
// form is cut off by the end of `code`.
bool DecodeInstruction(std::span<const uint8_t> code, uint32_t pc, Instruction& out);

}  // namespace pkgformat
