// velc: the syntax tree. Nodes live in the Program's arena and point at
// each other with plain pointers; the arena owns them all.
//
// After parsing, the resolver (resolve.cpp) fills in what each name means
// and what each function needs at run time; the code generator reads both.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/velc/source.h"

namespace velc {

// A compile-time value: what a literal, a quoted constant or a folded
// constant expression stands for.
struct Datum {
  enum class Kind : uint8_t { Nil, True, Int, Real, Char, String, Symbol, Magic, Array, Frame };
  Kind kind = Kind::Nil;
  int32_t i = 0;        // Int (30-bit value), Char (code), Magic (index)
  double r = 0;         // Real
  std::u16string s;     // String (without the final 0 that is added when stored)
  std::string name;     // Symbol name; Array class ("" means 'array)
  std::vector<std::shared_ptr<const Datum>> elems;  // Array elements, Frame values
  std::vector<std::string> slotNames;               // Frame slot names

  bool IsImmediate() const {
    return kind == Kind::Nil || kind == Kind::True || kind == Kind::Int || kind == Kind::Char ||
           kind == Kind::Magic;
  }
  bool IsTruthy() const { return kind != Kind::Nil; }
};
using DatumPtr = std::shared_ptr<const Datum>;

DatumPtr MakeInt(int32_t v);
DatumPtr MakeNil();
DatumPtr MakeTrue();
DatumPtr MakeBool(bool b);

enum class NK : uint8_t {
  Const,      // datum
  ArrayCtor,  // kids: elements; name: class ("" = 'array)
  FrameCtor,  // kids: values; slotNames
  Name,       // name; resolved to var
  Self,
  Negate,     // kids[0]
  Not,        // kids[0]
  Binary,     // op; kids[0], kids[1]
  And,        // kids[0], kids[1]
  Or,
  Concat,     // kids: the parts; spaced[i]: a blank goes before part i (&&)
  Exists,     // kids[0]: a Name or a path
  Assign,     // kids[0] target, kids[1] value
  Slot,       // kids[0] object; name: the slot
  DynSlot,    // kids[0] object, kids[1] slot or index expression: x.(e)
  Index,      // kids[0] object, kids[1] index: x[i]
  Send,       // kids[0] receiver (nullptr: self), kids[1..] arguments; name; ifDefined
  Resend,     // kids: arguments; name; ifDefined
  Call,       // kids: arguments; name
  Invoke,     // kids[0] function, kids[1..] arguments
  Func,       // fn
  Block,      // kids: the expressions in order
  If,         // kids[0] cond, kids[1] then, kids[2] else (may be nullptr)
  While,      // kids[0] cond, kids[1] body
  Repeat,     // kids[0] body (a Block), kids[1] cond
  Loop,       // kids[0] body
  For,        // kids[0] start, kids[1] limit, kids[2] body; var; step
  Foreach,    // kids[0] object, kids[1] body; var (value), keyVar (optional); collect
  Break,      // kids[0] value (may be nullptr)
  Return,     // kids[0] value (may be nullptr)
  Local,      // kids: initial values (nullptr: none); decls
  Constant,   // kids[0] expr; name; datum after resolution
  GlobalFunc, // name; fn
  GlobalVar,  // name; kids[0] value
};

enum class BinOp : uint8_t {
  Add, Subtract, Multiply, Divide, Div, Mod, ShiftLeft, ShiftRight,
  Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual,
};
const char* BinOpText(BinOp op);

struct FunctionNode;

// What a name refers to, decided by the resolver.
enum class VarKind : uint8_t {
  Unresolved,
  Local,      // an argument or local of the current function: by position
  Outer,      // an argument or local of an enclosing function: by name
  Free,       // anything else: receiver slots, globals, run-time locals
  ParentSlot, // the name _parent: the receiver's slot of that name
};

struct VarRef {
  VarKind kind = VarKind::Unresolved;
  uint16_t slot = 0;  // Local: index in the arg frame
};

struct Node {
  NK kind;
  Loc loc;
  std::string name;
  std::vector<Node*> kids;
  DatumPtr datum;
  BinOp op = BinOp::Add;
  bool ifDefined = false;   // :? and inherited:?
  bool collect = false;     // foreach ... collect
  std::vector<bool> spaced; // Concat
  std::vector<std::string> slotNames;  // FrameCtor
  std::vector<Loc> slotLocs;           // FrameCtor
  FunctionNode* fn = nullptr;
  // Variables: Name; For (var); Foreach (var, keyVar); Local (decls).
  VarRef var;
  std::string keyName;  // Foreach with a key variable
  std::string sourceText;  // Call: its argument list as written, "(x, y)"
  VarRef keyVar;
  int32_t step = 1;     // For
  struct Decl {
    std::string name;
    Loc loc;
    VarRef var;
  };
  std::vector<Decl> decls;  // Local
  uint32_t height = 1;      // of the subtree, for the recursion limit

  Node(NK k, Loc l) : kind(k), loc(l) {}
};

enum class FunctionKind : uint8_t {
  Ordinary,  // a func expression or global function
  Script,    // a package script or the prelude: receiver known, never a closure
  Session,   // an input of an interactive session: like a script, but its
             // value is returned and its variables live as long as the
             // session (see SessionContext in compiler.h)
};

struct FunctionNode {
  Loc loc;
  FunctionKind kind = FunctionKind::Ordinary;
  std::string name;                  // for listings: the global name, or "func"
  std::vector<std::string> params;
  std::vector<Loc> paramLocs;
  Node* body = nullptr;
  const SourceFile* file = nullptr;

  // Filled by the resolver.
  FunctionNode* parent = nullptr;
  std::vector<std::string> localNames;  // declared locals, after the params
  bool needsClosure = false;
};

// What an input of a session (velsh) is compiled against: the session's
// variables, which live in one frame for as long as the session, named in
// the order of that frame's slots from 3 on, and the constants declared by
// earlier inputs (lower-case names, in declaration order).
struct SessionContext {
  std::vector<std::string> variables;
  std::vector<std::pair<std::string, DatumPtr>> constants;
};

// One parsed source: its install-time code, its remove script if any, and
// the arena that owns every node.
struct Program {
  const SourceFile* file = nullptr;
  FunctionNode* install = nullptr;
  FunctionNode* remove = nullptr;  // nullptr: no remove script
  std::deque<Node> nodes;
  std::deque<FunctionNode> functions;

  Node* NewNode(NK kind, Loc loc) { return &nodes.emplace_back(kind, loc); }
  FunctionNode* NewFunction() { return &functions.emplace_back(); }
};

}  // namespace velc
