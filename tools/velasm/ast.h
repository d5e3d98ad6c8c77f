// velasm syntax tree: what the parser makes and the lowering turns into a
// pkgformat::Package. Every node keeps the location it was written at, so
// that the lowering can report its errors there too.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/velasm/lexer.h"

namespace velasm {

struct Node;
using NodePtr = std::unique_ptr<Node>;

enum class NodeKind : uint8_t {
  Word,      // an immediate Ref: integer, character, nil, TRUE, magic pointer, #raw
  Symbol,    // 'name
  String,    // "text" or n"text"
  Real,      // 1.5
  Binary,    // binary CLASS <bytes>
  RawObj,    // raw <bytes>: verbatim object, header included
  Array,     // [..], [cls: ..], array CLASS [..]
  Frame,     // {name: value ...}: frame with a new map
  FrameMap,  // frame MAP [values]
  Map,       // map SUPER [names]
  Func,      // func(args) { body }: a CodeBlock
  Code,      // code { body }: a binary of class 'instructions
  Ref,       // @name
  Define,    // @name = value
};

struct Body;

struct Node {
  NodeKind kind = NodeKind::Word;
  Loc loc;
  uint32_t word = 0;              // Word
  std::string text;               // Symbol name, String text (UTF-8), Ref/Define name
  bool terminate = true;          // String
  double real = 0;                // Real
  std::vector<uint8_t> bytes;     // Binary, RawObj
  NodePtr cls;                    // Binary/Array class, FrameMap map, Map supermap
  NodePtr value;                  // Define
  std::vector<NodePtr> elems;     // Array elements, Frame/FrameMap values
  std::vector<std::string> names; // Frame slot names, Map tags
  std::vector<Loc> nameLocs;
  std::unique_ptr<Body> body;     // Func, Code
  // Header modifiers: flags 0x41, size 100, reserved 7.
  std::optional<uint8_t> flags;
  std::optional<uint32_t> size;
  std::optional<uint32_t> reserved;
  std::optional<std::vector<uint8_t>> padding;
};

enum class OperandKind : uint8_t {
  None,     // no operand: B is fixed or 0
  Number,   // B given as a number (also #n)
  Label,    // branch target by label
  Local,    // arg frame slot by name
  Value,    // literal by value (push-literal "x")
  Symbol,   // literal symbol by bare name (find-var x)
};

struct Instr {
  enum class What : uint8_t { Op, Bytes, Label };
  What what = What::Op;
  Loc loc;
  Loc operandLoc;
  uint8_t opcode = 0;
  uint16_t fixedB = 0;            // simple instructions, freq-func shorthands
  OperandKind operand = OperandKind::None;
  uint16_t number = 0;            // OperandKind::Number
  std::string name;               // Label, Local, Symbol operands; label name
  NodePtr value;                  // OperandKind::Value
  bool forceLong = false;
  std::vector<uint8_t> bytes;     // What::Bytes
};

struct Body {
  bool isFunc = false;
  std::vector<std::string> args;
  std::vector<Loc> argLocs;
  std::vector<std::string> locals;
  std::vector<Loc> localLocs;
  std::optional<int32_t> numArgs;     // numargs N
  NodePtr argFrame;                   // argframe VALUE
  NodePtr cls;                        // class VALUE
  std::vector<NodePtr> literals;      // literals [ ... ]
  std::vector<Instr> instrs;
};

enum class RootKind : uint8_t { None, Part, Form, Root };

struct Directive {
  Loc loc;
  std::string name;
  int64_t number = 0;
  std::string text;
  std::vector<uint8_t> bytes;
};

struct File {
  RootKind rootKind = RootKind::None;
  Loc rootLoc;
  int rootIndex = -1;               // statements[rootIndex] is the root's value
  std::vector<NodePtr> statements;  // top-level definitions and the root, in order
  std::vector<Directive> directives;
};

}  // namespace velasm
