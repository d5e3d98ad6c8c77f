// velc: small constructors and names for the syntax tree.
#include "tools/velc/ast.h"

namespace velc {

// Nothing here checks the range, so the caller must keep v within 30 bits.
DatumPtr MakeInt(int32_t v) {
  auto d = std::make_shared<Datum>();
  d->kind = Datum::Kind::Int;
  d->i = v;
  return d;
}

// All callers share one object, which works because DatumPtr points to const. A default Datum
// already has kind Nil.
DatumPtr MakeNil() {
  static const DatumPtr nil = std::make_shared<Datum>();
  return nil;
}

DatumPtr MakeTrue() {
  // The lambda sets the kind while the object is still mutable, and runs only on the first call.
  static const DatumPtr t = [] {
    auto d = std::make_shared<Datum>();
    d->kind = Datum::Kind::True;
    return d;
  }();
  return t;
}

DatumPtr MakeBool(bool b) { return b ? MakeTrue() : MakeNil(); }

const char* BinOpText(BinOp op) {
  switch (op) {
    case BinOp::Add: return "+";
    case BinOp::Subtract: return "-";
    case BinOp::Multiply: return "*";
    case BinOp::Divide: return "/";
    case BinOp::Div: return "div";
    case BinOp::Mod: return "mod";
    case BinOp::ShiftLeft: return "<<";
    case BinOp::ShiftRight: return ">>";
    case BinOp::Equal: return "=";
    case BinOp::NotEqual: return "<>";
    case BinOp::Less: return "<";
    case BinOp::Greater: return ">";
    case BinOp::LessEqual: return "<=";
    case BinOp::GreaterEqual: return ">=";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace velc
