// velc: the code generator.
//
// Every expression is compiled either for its value (it leaves exactly one
// entry on the reference stack) or for its effect only (it leaves none),
// so statements never push a value just to pop it. Conditions of if,
// while, repeat and the short-circuit operators are compiled to branches
// directly. Values that are known at compile time are folded.
//
// Loops keep their state in hidden locals, never on the stack, so a
// `break` or `return` inside a loop body has nothing to clean up; only one
// from the middle of an expression (f(1, return 2)) drops the pending
// operands, through a temporary.
#include "tools/velc/codegen.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "tools/velc/emitter.h"
#include "tools/velc/fold.h"
#include "tools/velc/peephole.h"

namespace velc {

namespace {

using namespace pkgformat;

// Freq-func primitives.
enum Freq : uint16_t {
  kAdd = 0, kSubtract = 1, kAref = 2, kSetAref = 3, kEquals = 4, kNot = 5, kNotEquals = 6,
  kMultiply = 7, kDivide = 8, kDiv = 9, kLessThan = 10, kGreaterThan = 11,
  kGreaterOrEqual = 12, kLessOrEqual = 13, kBitAnd = 14, kBitOr = 15, kBitNot = 16,
  kNewIterator = 17, kLength = 18, kClone = 19, kSetClass = 20, kAddArraySlot = 21,
  kStringer = 22, kHasPath = 23, kClassOf = 24,
};

// Functions that compile to a primitive instead of a call: name, number
// of arguments, primitive.
struct PrimitiveFunction {
  const char* name;
  int args;
  uint16_t freq;
};
constexpr PrimitiveFunction kPrimitiveFunctions[] = {
    {"length", 1, kLength},     {"clone", 1, kClone},        {"classof", 1, kClassOf},
    {"setclass", 2, kSetClass}, {"addarrayslot", 2, kAddArraySlot},
    {"band", 2, kBitAnd},       {"bor", 2, kBitOr},          {"bnot", 1, kBitNot},
};

// Constructors with more elements than this are built by cloning a
// template and storing the computed elements, so the stack stays shallow.
constexpr size_t kMaxPushedElements = 12;

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t ch : s) pkgformat::AppendUtf8(out, ch);
  return out;
}

std::string DescribeDatum(const Datum& d) {
  switch (d.kind) {
    case Datum::Kind::Nil: return "nil";
    case Datum::Kind::True: return "true";
    case Datum::Kind::Int: return std::to_string(d.i);
    case Datum::Kind::Real: return RealText(d.r);
    case Datum::Kind::Char: return "$" + Utf8(std::u16string(1, static_cast<char16_t>(d.i)));
    case Datum::Kind::String: return "\"" + Utf8(d.s) + "\"";
    case Datum::Kind::Symbol: return "'" + d.name;
    case Datum::Kind::Magic: return "@" + std::to_string(d.i);
    case Datum::Kind::Array: return "'[...]";
    case Datum::Kind::Frame: return "'{...}";
  }
  return "?";
}

class FunctionCompiler {
 public:
  FunctionCompiler(Compilation& c, FunctionNode* fn) : c_(c), fn_(fn) {
    for (const std::string& p : fn->params) slotNames_.push_back(p);
    for (const std::string& l : fn->localNames) slotNames_.push_back(l);
    // A session's frame keeps the temporaries of earlier inputs; they are
    // free again.
    if (fn->kind == FunctionKind::Session)
      for (size_t i = slotNames_.size(); i-- > 0;)
        if (slotNames_[i].starts_with(".")) freeTemps_.push_back(static_cast<uint16_t>(kFirstArgIndex + i));
  }

  ObjectId Compile(std::optional<ObjectId> prelude);

 private:
  using Label = Emitter::Label;

  struct LoopInfo {
    Label exit;
    int entryDepth;
    bool want;
  };

  // An element of a constructor: computed by `node`, or known (`value`).
  struct Item {
    Node* node = nullptr;
    Value value;
    std::string text;  // how the listing shows a known value
  };

  void Fail(Loc loc, std::string message) { c_.diag.Error(fn_->file, loc, std::move(message)); }

  // Literals and immediates.
  uint16_t Literal(Value v, const std::string& description);
  uint16_t SymbolLiteral(const std::string& name) {
    return Literal(c_.objects.Symbol(name), "'" + name);
  }
  void PushLiteral(Value v, const std::string& description) {
    e_.Emit(kOpPushLiteral, Literal(v, description), +1);
  }
  void PushWord(uint32_t word, const std::string& description);
  void PushValue(Value v, const std::string& description);
  void PushDatum(const Datum& d);
  void PushNil() { e_.Emit(kOpPushConstant, static_cast<uint16_t>(Value::Nil().word), +1); }
  void PushInt(int32_t v) { PushWord(Value::Int(v).word, std::to_string(v)); }
  void PushSymbol(const std::string& name) { e_.Emit(kOpPushLiteral, SymbolLiteral(name), +1); }

  // Instructions.
  void FreqFunc(uint16_t index, int operands) { e_.Emit(kOpFreqFunc, index, 1 - operands); }
  void GetVar(uint16_t slot) { e_.Emit(kOpGetVar, slot, +1); }
  void SetVar(uint16_t slot) {
    written_.insert(slot);
    e_.Emit(kOpSetVar, slot, -1);
  }
  void Dup() { e_.Simple(kSimpleDup, +1); }
  void PushSelf() { e_.Simple(kSimplePushSelf, +1); }
  void GetPath() { e_.Emit(kOpGetPath, 0, -1); }
  void SetPath(bool want) { e_.Emit(kOpSetPath, want ? 1 : 0, want ? -2 : -3); }
  void CallGlobal(const std::string& name, int args) {
    PushSymbol(name);
    e_.Emit(kOpCall, static_cast<uint16_t>(args), -args);
  }
  void FindVar(const std::string& name) { e_.Emit(kOpFindVar, SymbolLiteral(name), +1); }
  void FindAndSetVar(const std::string& name) { e_.Emit(kOpFindAndSetVar, SymbolLiteral(name), -1); }

  // Temporaries: hidden locals, reused once their construct is compiled.
  uint16_t AllocTemp(const char* what);
  void FreeTemp(uint16_t slot) { freeTemps_.push_back(slot); }
  void DropBelowTop(int count);

  // Expressions. Each writes its instructions with its own position and
  // gives the enclosing expression's back when it is done.
  void Expr(Node* n, bool want);
  void ExprBody(Node* n, bool want);
  void Cond(Node* n, bool jumpIf, Label target);
  void CondBody(Node* n, bool jumpIf, Label target);
  void Sequence(Node* n, bool want);
  void NameRead(Node* n, bool want);
  void Assign(Node* n, bool want);
  void SlotRead(Node* n, bool want);
  void PathOperand(Node* n);  // pushes object and path of a Slot chain
  void ExistsExpr(Node* n, bool want);
  void BinaryExpr(Node* n, bool want);
  void ShortCircuit(Node* n, bool want);
  void ConcatExpr(Node* n, bool want);
  void SendExpr(Node* n, bool want);
  void CallExpr(Node* n, bool want);
  void FuncValue(Node* n);
  bool StaticValue(Node* n, Item& out);
  void BuildArray(const std::vector<Item>& items, Value cls, const std::string& clsText);
  void BuildFrame(const std::vector<std::string>& names, const std::vector<Item>& items);
  void ArrayCtor(Node* n, bool want);
  void FrameCtor(Node* n, bool want);
  void IfExpr(Node* n, bool want);
  void WhileExpr(Node* n, bool want);
  void RepeatExpr(Node* n, bool want);
  void LoopExpr(Node* n, bool want);
  void ForExpr(Node* n, bool want);
  void ForeachExpr(Node* n, bool want);
  void EndLoop(LoopInfo& loop, bool want);
  void BreakExpr(Node* n, bool want);
  void ReturnExpr(Node* n, bool want);
  void LocalExpr(Node* n, bool want);
  void GlobalDef(Node* n, bool want);
  Value DebugInfo(const std::vector<pkgformat::SourcePosition>& positions);

  Compilation& c_;
  FunctionNode* fn_;
  Emitter e_;
  std::vector<Value> literals_;
  std::vector<std::string> literalText_;
  std::map<std::pair<bool, uint32_t>, uint16_t> literalIndex_;
  std::vector<std::string> slotNames_;  // from element 3 on
  std::vector<uint16_t> freeTemps_;
  std::vector<LoopInfo> loops_;
  // Slots that code written so far may have stored into, and whether a
  // function value has been made (a closure could store into any of them
  // when it is called): see LocalExpr.
  std::set<uint16_t> written_;
  bool madeFunction_ = false;
};

uint16_t FunctionCompiler::Literal(Value v, const std::string& description) {
  std::pair<bool, uint32_t> key{v.IsPointer(), v.IsPointer() ? v.target : v.word};
  auto it = literalIndex_.find(key);
  if (it != literalIndex_.end()) return it->second;
  if (literals_.size() >= 0xFFFF) {
    Fail(fn_->loc, "too many literals in one function (the machine's limit is 65535)");
    return 0;
  }
  uint16_t idx = static_cast<uint16_t>(literals_.size());
  literals_.push_back(v);
  literalText_.push_back(description);
  literalIndex_.emplace(key, idx);
  return idx;
}

// push-constant takes a 16-bit operand, sign-extended to the Ref: it
// reaches integers from -8192 to 8191, nil, TRUE, characters below 2048
// and small magic pointers. Anything else is a literal.
void FunctionCompiler::PushWord(uint32_t word, const std::string& description) {
  int32_t w = static_cast<int32_t>(word);
  if (w >= -32768 && w <= 32767)
    e_.Emit(kOpPushConstant, static_cast<uint16_t>(w), +1);
  else
    PushLiteral(Value::Raw(word), description);
}

void FunctionCompiler::PushValue(Value v, const std::string& description) {
  if (v.IsPointer())
    PushLiteral(v, description);
  else
    PushWord(v.word, description);
}

void FunctionCompiler::PushDatum(const Datum& d) {
  uint32_t word;
  if (ObjectBuilder::ImmediateWord(d, word))
    PushWord(word, DescribeDatum(d));
  else
    PushLiteral(c_.objects.FromDatum(d), DescribeDatum(d));
}

uint16_t FunctionCompiler::AllocTemp(const char* what) {
  if (!freeTemps_.empty()) {
    uint16_t s = freeTemps_.back();
    freeTemps_.pop_back();
    return s;
  }
  // The name cannot be written as a NewtonScript identifier, so no
  // variable of a nested function can find it by name.
  slotNames_.push_back(std::string(".") + what + std::to_string(slotNames_.size()));
  return static_cast<uint16_t>(kFirstArgIndex + slotNames_.size() - 1);
}

// Removes `count` entries below the top of the stack, keeping the top.
void FunctionCompiler::DropBelowTop(int count) {
  if (count <= 0) return;
  uint16_t t = AllocTemp("keep");
  SetVar(t);
  e_.Pop(count);
  GetVar(t);
  FreeTemp(t);
}

ObjectId FunctionCompiler::Compile(std::optional<ObjectId> prelude) {
  if (prelude) {
    // No expression of the source: line 0.
    e_.SetLoc(Loc{0, 0, 0});
    PushLiteral(Value::Ptr(*prelude), "<prelude>");
    e_.Emit(kOpInvoke, 0, 0);
    e_.Pop();
  }
  e_.SetLoc(fn_->loc);
  if (fn_->kind == FunctionKind::Script) {
    Expr(fn_->body, false);
    if (e_.reachable()) PushNil();
  } else {
    Expr(fn_->body, true);
  }
  if (e_.reachable()) {
    if (e_.depth() != 1) Fail(fn_->loc, "internal error: stack depth " + std::to_string(e_.depth()) + " at return");
    e_.Return();
  }
  if (!e_.Finish()) Fail(fn_->loc, "internal error: a branch label was never placed");
  if (e_.overflowed())
    Fail(e_.overflowLoc(), "this expression needs " + std::to_string(e_.maxDepth()) +
                               " entries of the machine's reference stack, which holds only " +
                               std::to_string(kRefStackSize) + "; split it up with local variables");
  if (e_.size() > kMaxCodeSize)
    Fail(fn_->loc, "the function is too large: its bytecode is " + std::to_string(e_.size()) +
                       " bytes and the machine's limit is 65535; split it into functions");
  if (kFirstArgIndex + slotNames_.size() > 0xFFFF)
    Fail(fn_->loc, "too many local variables in one function");
  if (c_.diag.failed()) return 0;

  std::vector<uint8_t> code = e_.code();
  std::vector<InstructionPos> at = e_.positions();
  // A session's variables keep their slots from one input to the next.
  SlotOrder order;
  order.first = static_cast<uint16_t>(kFirstArgIndex + fn_->params.size());
  order.count = static_cast<uint16_t>(kFirstArgIndex + slotNames_.size());
  ImproveBranches(code, &at, fn_->kind == FunctionKind::Session ? nullptr : &order);
  if (!order.map.empty()) {
    std::vector<std::string> names(slotNames_.size());
    for (size_t k = 0; k < slotNames_.size(); ++k) names[order.map[kFirstArgIndex + k] - kFirstArgIndex] = slotNames_[k];
    slotNames_ = std::move(names);
  }
  // One record where the position changes.
  std::vector<pkgformat::SourcePosition> positions;
  if (c_.debugFile && c_.debugFile == fn_->file) {
    for (const InstructionPos& p : at) {
      if (!positions.empty() && positions.back().line == p.loc.line && positions.back().column == p.loc.column)
        continue;
      positions.push_back({p.pc, p.loc.line, p.loc.column});
    }
  }
  CodeBlockContents contents;
  if (!positions.empty()) contents.debugInfo = DebugInfo(positions);
  contents.instructions = code;
  contents.literals = literals_;
  contents.argNames = fn_->params;
  contents.localNames.assign(slotNames_.begin() + static_cast<long>(fn_->params.size()), slotNames_.end());
  ObjectId id = c_.package.AddCodeBlock(contents);

  FunctionListing l;
  l.name = fn_->name;
  l.file = fn_->file;
  l.loc = fn_->loc;
  l.numArgs = static_cast<int>(fn_->params.size());
  l.slotNames = slotNames_;
  l.literals = literalText_;
  l.code = std::move(code);
  l.maxDepth = e_.maxDepth();
  l.closure = fn_->needsClosure;
  l.positions = std::move(positions);
  c_.listings.push_back(std::move(l));
  return id;
}

// {file, lines, positions}: see pkgformat.h.
Value FunctionCompiler::DebugInfo(const std::vector<pkgformat::SourcePosition>& positions) {
  Package& pkg = c_.package;
  if (!c_.debugMap) {
    c_.debugMap = pkg.AddMap({"file", "lines", "positions"});
    c_.debugFileName = pkg.AddString(c_.debugFile->name);
    c_.debugSource = pkg.AddBinary(pkg.Sym("sourceLines"), {});
  }
  for (const pkgformat::SourcePosition& p : positions)
    if (p.line) c_.debugLines.push_back(p.line);
  ObjectId table = pkg.AddBinary(pkg.Sym("positions"), pkgformat::EncodePositions(positions));
  return Value::Ptr(pkg.AddFrameWithMap(
      *c_.debugMap, {Value::Ptr(*c_.debugFileName), Value::Ptr(*c_.debugSource), Value::Ptr(table)}));
}

// ---------------------------------------------------------------------------
// Expressions.

void FunctionCompiler::Expr(Node* n, bool want) {
  Loc outer = e_.loc();
  ExprBody(n, want);
  e_.SetLoc(outer);
}

void FunctionCompiler::ExprBody(Node* n, bool want) {
  if (c_.diag.failed()) return;
  if (!e_.reachable()) {
    // Dead code (after a return or break): nothing is written, but the
    // depth still follows the shape of the expression.
    if (want) e_.SetDepth(e_.depth() + 1);
    return;
  }
  e_.SetLoc(n->loc);
  switch (n->kind) {
    case NK::Const:
      if (want) PushDatum(*n->datum);
      return;
    case NK::Name: NameRead(n, want); return;
    case NK::Self:
      if (want) PushSelf();
      return;
    case NK::Negate:
    case NK::Not:
    case NK::Binary: {
      if (DatumPtr v = Fold(n)) {
        if (want) PushDatum(*v);
        return;
      }
      if (n->kind == NK::Binary) {
        BinaryExpr(n, want);
      } else if (n->kind == NK::Not) {
        Expr(n->kids[0], want);
        if (want) FreqFunc(kNot, 1);
      } else {
        Expr(n->kids[0], true);
        CallGlobal("negate", 1);
        if (!want) e_.Pop();
      }
      return;
    }
    case NK::And:
    case NK::Or: ShortCircuit(n, want); return;
    case NK::Concat: ConcatExpr(n, want); return;
    case NK::Exists: ExistsExpr(n, want); return;
    case NK::Assign: Assign(n, want); return;
    case NK::Slot: SlotRead(n, want); return;
    case NK::DynSlot:
      Expr(n->kids[0], true);
      Expr(n->kids[1], true);
      GetPath();
      if (!want) e_.Pop();
      return;
    case NK::Index:
      Expr(n->kids[0], true);
      Expr(n->kids[1], true);
      FreqFunc(kAref, 2);
      if (!want) e_.Pop();
      return;
    case NK::Send:
    case NK::Resend: SendExpr(n, want); return;
    case NK::Call: CallExpr(n, want); return;
    case NK::Invoke: {
      for (size_t i = 1; i < n->kids.size(); ++i) Expr(n->kids[i], true);
      Expr(n->kids[0], true);
      int args = static_cast<int>(n->kids.size() - 1);
      e_.Emit(kOpInvoke, static_cast<uint16_t>(args), -args);
      if (!want) e_.Pop();
      return;
    }
    case NK::Func:
      if (want) FuncValue(n);
      return;
    case NK::Block: Sequence(n, want); return;
    case NK::If: IfExpr(n, want); return;
    case NK::While: WhileExpr(n, want); return;
    case NK::Repeat: RepeatExpr(n, want); return;
    case NK::Loop: LoopExpr(n, want); return;
    case NK::For: ForExpr(n, want); return;
    case NK::Foreach: ForeachExpr(n, want); return;
    case NK::Break: BreakExpr(n, want); return;
    case NK::Return: ReturnExpr(n, want); return;
    case NK::Local: LocalExpr(n, want); return;
    case NK::Constant:
      if (want) PushDatum(*n->datum);
      return;
    case NK::GlobalFunc:
    case NK::GlobalVar: GlobalDef(n, want); return;
    case NK::ArrayCtor: ArrayCtor(n, want); return;
    case NK::FrameCtor: FrameCtor(n, want); return;
  }
}

void FunctionCompiler::Sequence(Node* n, bool want) {
  if (n->kids.empty()) {
    if (want) PushNil();
    return;
  }
  for (size_t i = 0; i + 1 < n->kids.size(); ++i) Expr(n->kids[i], false);
  Expr(n->kids.back(), want);
}

void FunctionCompiler::NameRead(Node* n, bool want) {
  switch (n->var.kind) {
    case VarKind::Local:
      if (want) GetVar(n->var.slot);
      return;
    case VarKind::Outer:
      if (want) FindVar(n->name);
      return;
    case VarKind::Free:
      // Kept even when unused: a name found nowhere ends the run.
      FindVar(n->name);
      if (!want) e_.Pop();
      return;
    case VarKind::ParentSlot:
      PushSelf();
      PushSymbol(n->name);
      GetPath();
      if (!want) e_.Pop();
      return;
    case VarKind::Unresolved:
      Fail(n->loc, "internal error: unresolved name '" + n->name + "'");
      return;
  }
}

void FunctionCompiler::Assign(Node* n, bool want) {
  Node* target = n->kids[0];
  Node* value = n->kids[1];
  switch (target->kind) {
    case NK::Name:
      switch (target->var.kind) {
        case VarKind::Local:
          Expr(value, true);
          if (want) Dup();
          SetVar(target->var.slot);
          return;
        case VarKind::Outer:
        case VarKind::Free:
          Expr(value, true);
          if (want) Dup();
          FindAndSetVar(target->name);
          return;
        case VarKind::ParentSlot:
          PushSelf();
          PushSymbol(target->name);
          Expr(value, true);
          SetPath(want);
          return;
        case VarKind::Unresolved:
          Fail(target->loc, "internal error: unresolved name '" + target->name + "'");
          return;
      }
      return;
    case NK::Slot:
      Expr(target->kids[0], true);
      PushSymbol(target->name);
      Expr(value, true);
      SetPath(want);
      return;
    case NK::DynSlot:
      Expr(target->kids[0], true);
      Expr(target->kids[1], true);
      Expr(value, true);
      SetPath(want);
      return;
    case NK::Index:
      Expr(target->kids[0], true);
      Expr(target->kids[1], true);
      Expr(value, true);
      FreqFunc(kSetAref, 3);
      if (!want) e_.Pop();
      return;
    default:
      Fail(n->loc, "internal error: bad assignment target");
  }
}

// x.a.b.c: the object x and one get-path with the path [a, b, c]. A nil
// met on the way gives nil.
void FunctionCompiler::PathOperand(Node* n) {
  std::vector<std::string> names;
  Node* base = n;
  while (base->kind == NK::Slot) {
    names.push_back(base->name);
    base = base->kids[0];
  }
  std::reverse(names.begin(), names.end());
  Expr(base, true);
  if (names.size() == 1) {
    PushSymbol(names[0]);
  } else {
    std::string text = "'[";
    for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    PushLiteral(c_.objects.Path(names), text + "]");
  }
}

void FunctionCompiler::SlotRead(Node* n, bool want) {
  PathOperand(n);
  GetPath();
  if (!want) e_.Pop();
}

void FunctionCompiler::ExistsExpr(Node* n, bool want) {
  Node* e = n->kids[0];
  if (e->kind == NK::Name) {
    switch (e->var.kind) {
      case VarKind::Local:
      case VarKind::Outer:
        if (want) PushWord(Value::True().word, "true");
        return;
      case VarKind::ParentSlot:
        PushSelf();
        PushSymbol(e->name);
        FreqFunc(kHasPath, 2);
        if (!want) e_.Pop();
        return;
      default:
        break;
    }
    // A free name: a variable of the receiver's inheritance chain, if the
    // receiver is a frame, or a global variable.
    Label global = e_.NewLabel(), done = e_.NewLabel();
    PushSelf();
    CallGlobal("PrimClassOf", 1);
    PushSymbol("frame");
    FreqFunc(kEquals, 2);
    e_.Branch(kOpBranchIfFalse, global, -1);
    PushSelf();
    PushSymbol(e->name);
    CallGlobal("HasVariable", 2);
    Dup();
    e_.Branch(kOpBranchIfTrue, done, -1);
    e_.Pop();
    e_.Bind(global);
    FindVar("vars");
    PushSymbol(e->name);
    CallGlobal("HasSlot", 2);
    e_.Bind(done);
    if (!want) e_.Pop();
    return;
  }
  if (e->kind == NK::Slot) {
    PathOperand(e);
  } else {  // DynSlot
    Expr(e->kids[0], true);
    Expr(e->kids[1], true);
  }
  FreqFunc(kHasPath, 2);
  if (!want) e_.Pop();
}

void FunctionCompiler::BinaryExpr(Node* n, bool want) {
  Node* l = n->kids[0];
  Node* r = n->kids[1];
  // x = nil is not x.
  if (n->op == BinOp::Equal) {
    DatumPtr lv = Fold(l), rv = Fold(r);
    Node* other = nullptr;
    if (rv && rv->kind == Datum::Kind::Nil) other = l;
    else if (lv && lv->kind == Datum::Kind::Nil) other = r;
    if (other) {
      Expr(other, want);
      if (want) FreqFunc(kNot, 1);
      return;
    }
  }
  Expr(l, true);
  Expr(r, true);
  switch (n->op) {
    case BinOp::Add: FreqFunc(kAdd, 2); break;
    case BinOp::Subtract: FreqFunc(kSubtract, 2); break;
    case BinOp::Multiply: FreqFunc(kMultiply, 2); break;
    case BinOp::Divide: FreqFunc(kDivide, 2); break;
    case BinOp::Div: FreqFunc(kDiv, 2); break;
    case BinOp::Mod: CallGlobal("mod", 2); break;
    case BinOp::ShiftLeft: CallGlobal("<<", 2); break;
    case BinOp::ShiftRight: CallGlobal(">>", 2); break;
    case BinOp::Equal: FreqFunc(kEquals, 2); break;
    case BinOp::NotEqual: FreqFunc(kNotEquals, 2); break;
    case BinOp::Less: FreqFunc(kLessThan, 2); break;
    case BinOp::Greater: FreqFunc(kGreaterThan, 2); break;
    case BinOp::LessEqual: FreqFunc(kLessOrEqual, 2); break;
    case BinOp::GreaterEqual: FreqFunc(kGreaterOrEqual, 2); break;
  }
  if (!want) e_.Pop();
}

// a and b: nil when a is nil, else b. a or b: a when a is not nil, else b.
void FunctionCompiler::ShortCircuit(Node* n, bool want) {
  bool isOr = n->kind == NK::Or;
  if (DatumPtr a = Fold(n->kids[0])) {
    if (a->IsTruthy() == isOr) {
      if (want) PushDatum(*a);
    } else {
      Expr(n->kids[1], want);
    }
    return;
  }
  Label done = e_.NewLabel();
  if (!want) {
    Cond(n->kids[0], isOr, done);
    Expr(n->kids[1], false);
    e_.Bind(done);
    return;
  }
  Expr(n->kids[0], true);
  Dup();
  e_.Branch(isOr ? kOpBranchIfTrue : kOpBranchIfFalse, done, -1);
  e_.Pop();
  Expr(n->kids[1], true);
  e_.Bind(done);
}

// Branches to `target` when the truth of n is `jumpIf`; falls through
// otherwise. Leaves nothing on the stack.
void FunctionCompiler::Cond(Node* n, bool jumpIf, Label target) {
  Loc outer = e_.loc();
  CondBody(n, jumpIf, target);
  e_.SetLoc(outer);
}

void FunctionCompiler::CondBody(Node* n, bool jumpIf, Label target) {
  if (c_.diag.failed() || !e_.reachable()) return;
  e_.SetLoc(n->loc);
  if (DatumPtr v = Fold(n)) {
    if (v->IsTruthy() == jumpIf) e_.Branch(kOpBranch, target, 0);
    return;
  }
  switch (n->kind) {
    case NK::Not:
      Cond(n->kids[0], !jumpIf, target);
      return;
    case NK::And:
    case NK::Or: {
      bool isOr = n->kind == NK::Or;
      if (isOr == jumpIf) {
        Cond(n->kids[0], jumpIf, target);
        Cond(n->kids[1], jumpIf, target);
      } else {
        Label skip = e_.NewLabel();
        Cond(n->kids[0], !jumpIf, skip);
        Cond(n->kids[1], jumpIf, target);
        e_.Bind(skip);
      }
      return;
    }
    case NK::Binary:
      if (n->op == BinOp::Equal || n->op == BinOp::NotEqual) {
        DatumPtr lv = Fold(n->kids[0]), rv = Fold(n->kids[1]);
        Node* other = nullptr;
        if (rv && rv->kind == Datum::Kind::Nil) other = n->kids[0];
        else if (lv && lv->kind == Datum::Kind::Nil) other = n->kids[1];
        if (other) {
          // x = nil holds when x is nil; x <> nil when it is not.
          bool whenTrue = (n->op == BinOp::NotEqual) == jumpIf;
          Expr(other, true);
          e_.Branch(whenTrue ? kOpBranchIfTrue : kOpBranchIfFalse, target, -1);
          return;
        }
      }
      break;
    default:
      break;
  }
  Expr(n, true);
  e_.Branch(jumpIf ? kOpBranchIfTrue : kOpBranchIfFalse, target, -1);
}

// a & b && c: Stringer([a, b, " ", c]). Parts known at compile time are
// joined into one string; when every part is known, the result is a clone
// of that string, since '&' always makes a new String.
void FunctionCompiler::ConcatExpr(Node* n, bool want) {
  struct Part {
    Node* node = nullptr;
    std::u16string text;
  };
  std::vector<Part> parts;
  auto addText = [&](const std::u16string& t) {
    if (!parts.empty() && !parts.back().node)
      parts.back().text += t;
    else
      parts.push_back({nullptr, t});
  };
  // Nested concatenations (from parentheses) join the same array.
  auto flatten = [&](auto& self, Node* c) -> void {
    for (size_t i = 0; i < c->kids.size(); ++i) {
      if (c->spaced[i]) addText(u" ");
      Node* k = c->kids[i];
      if (k->kind == NK::Concat) {
        self(self, k);
        continue;
      }
      DatumPtr v = Fold(k);
      std::optional<std::u16string> text;
      if (v) text = DatumText(*v);
      if (text)
        addText(*text);
      else
        parts.push_back({k, {}});
    }
  };
  flatten(flatten, n);
  bool allText = parts.size() == 1 && !parts[0].node;
  if (allText) {
    if (!want) return;
    PushLiteral(c_.objects.String(parts[0].text), "\"" + Utf8(parts[0].text) + "\"");
    FreqFunc(kClone, 1);
    return;
  }
  std::vector<Item> items;
  for (Part& p : parts) {
    Item it;
    it.node = p.node;
    if (!p.node) {
      it.value = c_.objects.String(p.text);
      it.text = "\"" + Utf8(p.text) + "\"";
    }
    items.push_back(it);
  }
  BuildArray(items, Value::Nil(), "nil");
  FreqFunc(kStringer, 1);
  if (!want) e_.Pop();
}

void FunctionCompiler::SendExpr(Node* n, bool want) {
  size_t first = n->kind == NK::Send ? 1 : 0;
  for (size_t i = first; i < n->kids.size(); ++i) Expr(n->kids[i], true);
  int args = static_cast<int>(n->kids.size() - first);
  if (n->kind == NK::Send) {
    if (n->kids[0])
      Expr(n->kids[0], true);
    else
      PushSelf();
    PushSymbol(n->name);
    e_.Emit(n->ifDefined ? kOpSendIfDefined : kOpSend, static_cast<uint16_t>(args), -args - 1);
  } else {
    PushSymbol(n->name);
    e_.Emit(n->ifDefined ? kOpResendIfDefined : kOpResend, static_cast<uint16_t>(args), -args);
  }
  if (!want) e_.Pop();
}

void FunctionCompiler::CallExpr(Node* n, bool want) {
  std::string l = Lower(n->name);
  int args = static_cast<int>(n->kids.size());
  for (const PrimitiveFunction& p : kPrimitiveFunctions) {
    if (l != p.name) continue;
    if (args != p.args) {
      Fail(n->loc, n->name + " takes " + std::to_string(p.args) + (p.args == 1 ? " argument" : " arguments") +
                       ", not " + std::to_string(args));
      return;
    }
    for (Node* k : n->kids) Expr(k, true);
    FreqFunc(p.freq, p.args);
    if (!want) e_.Pop();
    return;
  }
  for (Node* k : n->kids) Expr(k, true);
  CallGlobal(n->name, args);
  if (!want) e_.Pop();
}

void FunctionCompiler::FuncValue(Node* n) {
  madeFunction_ = true;
  ObjectId id = CompileFunction(c_, n->fn);
  if (c_.diag.failed()) return;
  PushLiteral(Value::Ptr(id), "<function " + n->fn->name + ">");
  if (n->fn->needsClosure) e_.Simple(kSimpleSetLexScope, 0);
}

// The value of a constructor element when it needs no code at run time:
// a constant, or a function that is not a closure.
bool FunctionCompiler::StaticValue(Node* n, Item& out) {
  if (n->kind == NK::Const) {
    out.value = c_.objects.FromDatum(*n->datum);
    out.text = DescribeDatum(*n->datum);
    return true;
  }
  if (n->kind == NK::Func && !n->fn->needsClosure) {
    madeFunction_ = true;
    out.value = Value::Ptr(CompileFunction(c_, n->fn));
    out.text = "<function " + n->fn->name + ">";
    return true;
  }
  if (DatumPtr v = Fold(n)) {
    out.value = c_.objects.FromDatum(*v);
    out.text = DescribeDatum(*v);
    return true;
  }
  return false;
}

void FunctionCompiler::BuildArray(const std::vector<Item>& items, Value cls, const std::string& clsText) {
  bool allStatic = std::all_of(items.begin(), items.end(), [](const Item& i) { return !i.node; });
  std::vector<Value> values;
  for (const Item& i : items) values.push_back(i.node ? Value::Nil() : i.value);
  if (allStatic || items.size() > kMaxPushedElements) {
    PushLiteral(c_.objects.Array(cls, std::move(values)), "[...]");
    FreqFunc(kClone, 1);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].node) continue;
      Dup();
      PushInt(static_cast<int32_t>(i));
      Expr(items[i].node, true);
      SetPath(false);
    }
    return;
  }
  for (const Item& i : items) {
    if (i.node)
      Expr(i.node, true);
    else
      PushValue(i.value, i.text);
  }
  PushValue(cls, clsText);
  int count = static_cast<int>(items.size());
  e_.Emit(kOpMakeArray, static_cast<uint16_t>(count), -count);
}

void FunctionCompiler::BuildFrame(const std::vector<std::string>& names, const std::vector<Item>& items) {
  bool allStatic = std::all_of(items.begin(), items.end(), [](const Item& i) { return !i.node; });
  std::vector<Value> values;
  for (const Item& i : items) values.push_back(i.node ? Value::Nil() : i.value);
  if (allStatic || items.size() > kMaxPushedElements) {
    PushLiteral(c_.objects.Frame(names, std::move(values)), "{...}");
    FreqFunc(kClone, 1);
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].node) continue;
      Dup();
      PushSymbol(names[i]);
      Expr(items[i].node, true);
      SetPath(false);
    }
    return;
  }
  for (const Item& i : items) {
    if (i.node)
      Expr(i.node, true);
    else
      PushValue(i.value, i.text);
  }
  std::string text = "[nil";
  for (const std::string& s : names) text += ", " + s;
  PushLiteral(c_.objects.Map(names), text + "]");
  int count = static_cast<int>(items.size());
  e_.Emit(kOpMakeFrame, static_cast<uint16_t>(count), -count);
}

void FunctionCompiler::ArrayCtor(Node* n, bool want) {
  if (!want) {
    // Nothing to build: only the elements' effects remain.
    for (Node* k : n->kids) Expr(k, false);
    return;
  }
  std::vector<Item> items;
  for (Node* k : n->kids) {
    Item it;
    if (!StaticValue(k, it)) it.node = k;
    items.push_back(it);
  }
  std::string cls = n->name.empty() ? "array" : n->name;
  BuildArray(items, c_.objects.Symbol(cls), "'" + cls);
}

void FunctionCompiler::FrameCtor(Node* n, bool want) {
  if (!want) {
    for (Node* k : n->kids) Expr(k, false);
    return;
  }
  std::vector<Item> items;
  for (Node* k : n->kids) {
    Item it;
    if (!StaticValue(k, it)) it.node = k;
    items.push_back(it);
  }
  BuildFrame(n->slotNames, items);
}

// ---------------------------------------------------------------------------
// Control.

void FunctionCompiler::IfExpr(Node* n, bool want) {
  Node* cond = n->kids[0];
  Node* then = n->kids[1];
  Node* otherwise = n->kids[2];
  if (DatumPtr c = Fold(cond)) {
    if (c->IsTruthy())
      Expr(then, want);
    else if (otherwise)
      Expr(otherwise, want);
    else if (want)
      PushNil();
    return;
  }
  int depth = e_.depth();
  Label elseLabel = e_.NewLabel(), done = e_.NewLabel();
  if (!otherwise && !want) {
    Cond(cond, false, done);
    Expr(then, false);
    e_.Bind(done);
    return;
  }
  Cond(cond, false, elseLabel);
  Expr(then, want);
  e_.Branch(kOpBranch, done, 0);
  e_.Bind(elseLabel);
  if (e_.reachable()) e_.SetDepth(depth);
  if (otherwise)
    Expr(otherwise, want);
  else if (want)
    PushNil();
  e_.Bind(done);
  if (!e_.reachable()) e_.SetDepth(depth + (want ? 1 : 0));
}

// After a loop: the normal exit pushes nil when the loop's value is
// wanted; a break brings its own value to the exit label.
void FunctionCompiler::EndLoop(LoopInfo& loop, bool want) {
  if (want) PushNil();
  e_.Bind(loop.exit);
  if (!e_.reachable()) e_.SetDepth(loop.entryDepth + (want ? 1 : 0));
}

void FunctionCompiler::WhileExpr(Node* n, bool want) {
  DatumPtr c = Fold(n->kids[0]);
  if (c && !c->IsTruthy()) {
    if (want) PushNil();
    return;
  }
  int entry = e_.depth();
  bool live = e_.reachable();
  Label body = e_.NewLabel(), test = e_.NewLabel();
  loops_.push_back({e_.NewLabel(), entry, want});
  if (!c) e_.Branch(kOpBranch, test, 0);
  e_.BindLoopTarget(body, live, entry);
  Expr(n->kids[1], false);
  if (c) {
    e_.Branch(kOpBranch, body, 0);
  } else {
    e_.Bind(test);
    Cond(n->kids[0], true, body);
  }
  LoopInfo loop = loops_.back();
  loops_.pop_back();
  EndLoop(loop, want);
}

void FunctionCompiler::RepeatExpr(Node* n, bool want) {
  int entry = e_.depth();
  bool live = e_.reachable();
  Label body = e_.NewLabel();
  loops_.push_back({e_.NewLabel(), entry, want});
  e_.BindLoopTarget(body, live, entry);
  Expr(n->kids[0], false);
  Cond(n->kids[1], false, body);
  LoopInfo loop = loops_.back();
  loops_.pop_back();
  EndLoop(loop, want);
}

void FunctionCompiler::LoopExpr(Node* n, bool want) {
  int entry = e_.depth();
  bool live = e_.reachable();
  Label body = e_.NewLabel();
  loops_.push_back({e_.NewLabel(), entry, want});
  e_.BindLoopTarget(body, live, entry);
  Expr(n->kids[0], false);
  e_.Branch(kOpBranch, body, 0);
  LoopInfo loop = loops_.back();
  loops_.pop_back();
  // Only a break leaves a loop: there is no normal exit to push nil.
  e_.Bind(loop.exit);
  if (!e_.reachable()) e_.SetDepth(entry + (want ? 1 : 0));
}

// for i := a to b by s do body
//       <a> set-var i; <b> set-var limit
//       push s; get-var i; branch test
// body: <body>
//       push s; incr-var i
// test: get-var limit; branch-if-loop-not-done body
void FunctionCompiler::ForExpr(Node* n, bool want) {
  uint16_t var = n->var.slot;
  int entry = e_.depth();
  Expr(n->kids[0], true);
  SetVar(var);
  DatumPtr limitConst = Fold(n->kids[1]);
  uint16_t limit = 0;
  if (!limitConst) {
    limit = AllocTemp("limit");
    Expr(n->kids[1], true);
    SetVar(limit);
  }
  auto pushLimit = [&] {
    if (limitConst)
      PushDatum(*limitConst);
    else
      GetVar(limit);
  };
  bool live = e_.reachable();
  Label body = e_.NewLabel(), test = e_.NewLabel();
  PushInt(n->step);
  GetVar(var);
  e_.Branch(kOpBranch, test, 0);
  loops_.push_back({e_.NewLabel(), entry, want});
  e_.BindLoopTarget(body, live, entry);
  Expr(n->kids[2], false);
  e_.SetLoc(n->loc);
  PushInt(n->step);
  written_.insert(var);
  e_.Emit(kOpIncrVar, var, +1);
  e_.Bind(test);
  pushLimit();
  e_.Branch(kOpBranchIfLoopNotDone, body, -3);
  LoopInfo loop = loops_.back();
  loops_.pop_back();
  if (!limitConst) FreeTemp(limit);
  EndLoop(loop, want);
}

// foreach k, v in obj do body (or collect body)
//       <obj> push nil; new-iterator; set-var it
//       branch test
// body: get-var it; push 0; aref; set-var k     (the key is element 0)
//       get-var it; push 1; aref; set-var v     (the value element 1)
//       <body>
//       get-var it; iter-next
// test: get-var it; iter-done; branch-if-false body
void FunctionCompiler::ForeachExpr(Node* n, bool want) {
  int entry = e_.depth();
  uint16_t it = AllocTemp("iterator");
  Expr(n->kids[0], true);
  PushNil();
  FreqFunc(kNewIterator, 2);
  SetVar(it);
  uint16_t acc = 0;
  if (n->collect) {
    acc = AllocTemp("collect");
    PushSymbol("array");
    e_.Emit(kOpMakeArray, 0, 0);
    SetVar(acc);
  }
  bool live = e_.reachable();
  Label body = e_.NewLabel(), test = e_.NewLabel();
  e_.Branch(kOpBranch, test, 0);
  loops_.push_back({e_.NewLabel(), entry, want});
  e_.BindLoopTarget(body, live, entry);
  if (!n->keyName.empty()) {
    GetVar(it);
    PushInt(0);
    FreqFunc(kAref, 2);
    SetVar(n->keyVar.slot);
  }
  GetVar(it);
  PushInt(1);
  FreqFunc(kAref, 2);
  SetVar(n->var.slot);
  if (n->collect) {
    GetVar(acc);
    Expr(n->kids[1], true);
    FreqFunc(kAddArraySlot, 2);
    e_.Pop();
  } else {
    Expr(n->kids[1], false);
  }
  e_.SetLoc(n->loc);
  GetVar(it);
  e_.Simple(kSimpleIterNext, -1);
  e_.Bind(test);
  GetVar(it);
  e_.Simple(kSimpleIterDone, 0);
  e_.Branch(kOpBranchIfFalse, body, -1);
  LoopInfo loop = loops_.back();
  loops_.pop_back();
  if (want && n->collect) {
    GetVar(acc);
    e_.Bind(loop.exit);
    if (!e_.reachable()) e_.SetDepth(entry + 1);
  } else {
    EndLoop(loop, want);
  }
  FreeTemp(it);
  if (n->collect) FreeTemp(acc);
}

void FunctionCompiler::BreakExpr(Node* n, bool want) {
  if (loops_.empty()) {
    Fail(n->loc, "'break' outside a loop");
    return;
  }
  LoopInfo loop = loops_.back();
  int depth = e_.depth();
  if (loop.want) {
    if (n->kids[0])
      Expr(n->kids[0], true);
    else
      PushNil();
    DropBelowTop(depth - loop.entryDepth);
  } else {
    if (n->kids[0]) Expr(n->kids[0], false);
    e_.Pop(depth - loop.entryDepth);
  }
  e_.Branch(kOpBranch, loop.exit, 0);
  e_.SetDepth(depth + (want ? 1 : 0));
}

void FunctionCompiler::ReturnExpr(Node* n, bool want) {
  int depth = e_.depth();
  if (n->kids[0])
    Expr(n->kids[0], true);
  else
    PushNil();
  DropBelowTop(depth);
  e_.Return();
  e_.SetDepth(depth + (want ? 1 : 0));
}

// local a := 1, b: b is set to nil where the declaration stands (it may
// be in a loop), except where the arg frame template has made it nil
// already and nothing can have changed it: outside every loop (so the
// declaration runs at most once), when no code before it stores into the
// slot, and no function value has been made before it (a closure over
// this activation could store into it when called).
void FunctionCompiler::LocalExpr(Node* n, bool want) {
  for (size_t i = 0; i < n->decls.size(); ++i) {
    bool last = i + 1 == n->decls.size();
    Node* init = n->kids[i];
    uint16_t slot = n->decls[i].var.slot;
    if (init) {
      Expr(init, true);
    } else if (loops_.empty() && !written_.count(slot) && !madeFunction_ && !(last && want) &&
               fn_->kind != FunctionKind::Session) {
      // A fresh arg frame holds nil already; a session's frame may hold
      // the value of an earlier input.
      continue;
    } else {
      PushNil();
    }
    if (last && want) Dup();
    SetVar(slot);
  }
}

// global f(a) e: functions.f := the function; global x := e: vars.x := e.
void FunctionCompiler::GlobalDef(Node* n, bool want) {
  FindVar(n->kind == NK::GlobalFunc ? "functions" : "vars");
  PushSymbol(n->name);
  if (n->kind == NK::GlobalFunc) {
    madeFunction_ = true;
    ObjectId id = CompileFunction(c_, n->fn);
    if (c_.diag.failed()) return;
    PushLiteral(Value::Ptr(id), "<function " + n->name + ">");
    if (n->fn->needsClosure) e_.Simple(kSimpleSetLexScope, 0);
  } else {
    Expr(n->kids[0], true);
  }
  SetPath(want);
}

}  // namespace

ObjectId CompileFunction(Compilation& c, FunctionNode* fn, std::optional<ObjectId> prelude) {
  FunctionCompiler fc(c, fn);
  return fc.Compile(prelude);
}

void FinishDebugInfo(Compilation& c) {
  if (!c.debugSource) return;
  std::sort(c.debugLines.begin(), c.debugLines.end());
  c.debugLines.erase(std::unique(c.debugLines.begin(), c.debugLines.end()), c.debugLines.end());
  std::vector<pkgformat::SourceLine> lines;
  for (uint32_t n : c.debugLines) lines.push_back({n, std::string(c.debugFile->Line(n))});
  c.package.objects[*c.debugSource].bytes = pkgformat::EncodeSourceLines(lines);
}

}  // namespace velc
