// velc: constant folding and the texts of constants.
#include "tools/velc/fold.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace velc {

namespace {

using K = Datum::Kind;

// Evaluates constant expressions on the syntax tree and gives constants their text. Fold works
// from the operands up, and FoldBinary and FoldEquals combine two finished values. A null or
// nullopt result is no error: it means that the value is left to the run time. Integer results go
// through Wrap30 where they could leave the 30-bit range, while reals made here stay plain
// doubles.
DatumPtr Real(double r) {
  auto d = std::make_shared<Datum>();
  d->kind = K::Real;
  d->r = r;
  return d;
}

bool IsNumber(const Datum& d) { return d.kind == K::Int || d.kind == K::Real; }
double AsDouble(const Datum& d) { return d.kind == K::Int ? d.i : d.r; }

// Symbols match without regard to case. The casts are needed because toupper is undefined for
// negative char values.
bool SameSymbol(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Equality as FqfnEquals sees it, for the values whose identity the
// compiler knows: immediates, numbers and symbols. nullopt otherwise.
std::optional<bool> FoldEquals(const Datum& a, const Datum& b) {
  // Numbers compare by value across kinds, so 1 equals 1.0.
  if (IsNumber(a) && IsNumber(b)) {
    if (a.kind == K::Int && b.kind == K::Int) return a.i == b.i;
    return AsDouble(a) == AsDouble(b);
  }
  // The kind must match too: a character is not equal to an integer that holds the same code.
  if (a.IsImmediate() && b.IsImmediate()) return a.kind == b.kind && a.i == b.i;
  if (a.kind == K::Symbol && b.kind == K::Symbol) return SameSymbol(a.name, b.name);
  // An immediate against an object, or a symbol against a number: never
  // equal, whatever the object is.
  bool aObj = !a.IsImmediate() && !IsNumber(a), bObj = !b.IsImmediate() && !IsNumber(b);
  if ((a.IsImmediate() && bObj) || (b.IsImmediate() && aObj)) return false;
  if (a.kind == K::Symbol && IsNumber(b)) return false;
  if (b.kind == K::Symbol && IsNumber(a)) return false;
  // What is left includes two strings, whose identity exists only at run time.
  return std::nullopt;
}

DatumPtr FoldBinary(BinOp op, const Datum& a, const Datum& b) {
  switch (op) {
    case BinOp::Add:
    case BinOp::Subtract:
    case BinOp::Multiply:
      if (!IsNumber(a) || !IsNumber(b)) return nullptr;
      if (a.kind == K::Int && b.kind == K::Int) {
        // 64 bits hold any sum or product of two 30-bit integers, so nothing overflows before
        // Wrap30. 536870911 + 1 becomes -536870912.
        int64_t x = a.i, y = b.i;
        int64_t r = op == BinOp::Add ? x + y : op == BinOp::Subtract ? x - y : x * y;
        return MakeInt(Wrap30(r));
      } else {
        double x = AsDouble(a), y = AsDouble(b);
        return Real(op == BinOp::Add ? x + y : op == BinOp::Subtract ? x - y : x * y);
      }
    case BinOp::Divide:
      if (!IsNumber(a) || !IsNumber(b)) return nullptr;
      if (a.kind == K::Int && b.kind == K::Int) {
        if (b.i == 0) return nullptr;
        // 6 / 3 gives the integer 2 and 7 / 2 the real 3.5. The wrap matters only for -536870912 /
        // -1, whose quotient is one above the largest integer.
        if (a.i % b.i == 0) return MakeInt(Wrap30(int64_t(a.i) / b.i));
        return Real(double(a.i) / double(b.i));
      }
      // At least one side is real here, so a zero divisor is not refused: 1.0 / 0.0 folds to
      // infinity.
      return Real(AsDouble(a) / AsDouble(b));
    case BinOp::Div:
      if (a.kind != K::Int || b.kind != K::Int || b.i == 0) return nullptr;
      // Truncates toward zero: -7 div 2 is -3, which goes with -7 mod 2 being -1.
      return MakeInt(Wrap30(int64_t(a.i) / b.i));
    case BinOp::Mod:
      if (a.kind != K::Int || b.kind != K::Int || b.i == 0) return nullptr;
      return MakeInt(Wrap30(int64_t(a.i) % b.i));
    case BinOp::ShiftLeft:
      if (a.kind != K::Int || b.kind != K::Int) return nullptr;
      // Shifts as unsigned, since shifting a negative value left or into the sign bit may be
      // undefined. A count of 33 shifts by 1, and 1 << 29 wraps to -536870912.
      return MakeInt(Wrap30(int64_t(int32_t(uint32_t(a.i) << (uint32_t(b.i) & 31)))));
    case BinOp::ShiftRight:
      if (a.kind != K::Int || b.kind != K::Int) return nullptr;
      // No wrap is needed, because a right shift never moves a value out of the 30-bit range; -8
      // >> 1 is -4.
      return MakeInt(a.i >> (uint32_t(b.i) & 31));
    case BinOp::Equal:
    case BinOp::NotEqual: {
      auto eq = FoldEquals(a, b);
      if (!eq) return nullptr;
      return MakeBool(op == BinOp::Equal ? *eq : !*eq);
    }
    case BinOp::Less:
    case BinOp::Greater:
    case BinOp::LessEqual:
    case BinOp::GreaterEqual: {
      // Three separate flags, because a NaN makes all of them false. Taking "<=" as "not greater"
      // would turn a comparison with NaN true.
      bool less, greater, equal;
      if (IsNumber(a) && IsNumber(b)) {
        double x = AsDouble(a), y = AsDouble(b);
        if (a.kind == K::Int && b.kind == K::Int) {
          less = a.i < b.i;
          greater = a.i > b.i;
          equal = a.i == b.i;
        } else {
          less = x < y;
          greater = x > y;
          equal = x == y;
        }
      } else if (a.kind == K::Char && b.kind == K::Char) {
        less = a.i < b.i;
        greater = a.i > b.i;
        equal = a.i == b.i;
      } else {
        return nullptr;  // strings call the prelude; anything else fails at run time
      }
      switch (op) {
        case BinOp::Less: return MakeBool(less);
        case BinOp::Greater: return MakeBool(greater);
        case BinOp::LessEqual: return MakeBool(less || equal);
        default: return MakeBool(greater || equal);
      }
    }
  }
  return nullptr;
}

// Widens each byte to one UTF-16 unit without decoding, so it suits only single-byte text.
void AppendAscii(std::u16string& out, const std::string& s) {
  for (unsigned char c : s) out.push_back(c);
}

}  // namespace

int32_t Wrap30(int64_t v) {
  // Keeps the low 30 bits and copies bit 29, the sign, into the two bits above. 536870912 is
  // 0x20000000, which becomes 0xE0000000, or -536870912.
  uint32_t low = static_cast<uint32_t>(v) & 0x3FFFFFFFu;
  if (low & 0x20000000u) low |= 0xC0000000u;
  return static_cast<int32_t>(low);
}

std::string RealText(double r) {
  // Handled before snprintf, which would print its own words for infinities and NaNs.
  if (std::isinf(r)) return std::signbit(r) ? "-1.#INF0" : "1.#INF0";
  if (std::isnan(r)) return std::signbit(r) ? "-1.#IND0" : "1.#QNAN";
  char buf[32];
  // "%g" keeps six significant digits and drops trailing zeros: 2.0 gives "2" and 1000000.0 gives
  // "1e+06".
  std::snprintf(buf, sizeof buf, "%g", r);
  return buf;
}

std::optional<std::u16string> DatumText(const Datum& d) {
  std::u16string out;
  switch (d.kind) {
    case K::Nil: AppendAscii(out, "NIL"); return out;
    case K::True: AppendAscii(out, "TRUE"); return out;
    case K::Int: AppendAscii(out, std::to_string(d.i)); return out;
    case K::Real: AppendAscii(out, RealText(d.r)); return out;
    case K::Char: out.push_back(static_cast<char16_t>(d.i)); return out;
    case K::String: return d.s;
    case K::Symbol: AppendAscii(out, d.name); return out;
    default: return std::nullopt;
  }
}

DatumPtr Fold(const Node* n, bool forConstant) {
  if (!n) return nullptr;
  switch (n->kind) {
    // Hands out the node's own datum, not a copy, so callers must not change the result.
    case NK::Const: return n->datum;
    case NK::Negate: {
      DatumPtr v = Fold(n->kids[0], forConstant);
      if (!v) return nullptr;
      // Negating the smallest integer, -536870912, wraps back to itself.
      if (v->kind == K::Int) return MakeInt(Wrap30(-int64_t(v->i)));
      if (v->kind == K::Real) return Real(-v->r);
      return nullptr;
    }
    case NK::Not: {
      DatumPtr v = Fold(n->kids[0], forConstant);
      if (!v) return nullptr;
      return MakeBool(!v->IsTruthy());
    }
    case NK::Binary: {
      DatumPtr a = Fold(n->kids[0], forConstant);
      if (!a) return nullptr;
      DatumPtr b = Fold(n->kids[1], forConstant);
      if (!b) return nullptr;
      return FoldBinary(n->op, *a, *b);
    }
    case NK::And: {
      DatumPtr a = Fold(n->kids[0], forConstant);
      if (!a) return nullptr;
      // The result is the deciding operand itself, not a boolean. A nil on the left settles it,
      // even when the right side is no constant; 3 and 4 gives 4.
      if (!a->IsTruthy()) return a;
      return Fold(n->kids[1], forConstant);
    }
    case NK::Or: {
      DatumPtr a = Fold(n->kids[0], forConstant);
      if (!a) return nullptr;
      // The mirror case: a true left side is the value, and the right side is never looked at.
      if (a->IsTruthy()) return a;
      return Fold(n->kids[1], forConstant);
    }
    case NK::Concat: {
      if (!forConstant) return nullptr;
      auto d = std::make_shared<Datum>();
      d->kind = K::String;
      for (size_t i = 0; i < n->kids.size(); ++i) {
        DatumPtr part = Fold(n->kids[i], true);
        if (!part) return nullptr;
        auto text = DatumText(*part);
        if (!text) return nullptr;
        // The flag belongs to the part that follows the space: "a" and 12 with spaced[1] set give
        // "a 12".
        if (n->spaced[i]) d->s.push_back(u' ');
        d->s += *text;
      }
      return d;
    }
    case NK::Block:
      // A block around one expression has that expression's value. Empty or longer blocks are not
      // folded, even when all their parts are constant.
      if (n->kids.size() == 1) return Fold(n->kids[0], forConstant);
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace velc
