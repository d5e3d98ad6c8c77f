// velc: the package objects that compiled code refers to.
#include "tools/velc/objects.h"

#include <bit>

namespace velc {

// Makes read-only package objects for the constants in compiled code and returns Values that refer
// to them. Strings, reals, frame maps and paths are looked up by content first and added to the
// package only if they are new, so equal ones share an object. FromDatum turns a parsed constant
// into a Value, going through nested arrays and frames. The tables are tied to the one package
// given at construction, since the ids in them mean nothing in another.
Value ObjectBuilder::String(const std::u16string& text) {
  auto it = strings_.find(text);
  if (it != strings_.end()) return Value::Ptr(it->second);
  ObjectId id = pkg_.AddString16(text, true);
  strings_.emplace(text, id);
  return Value::Ptr(id);
}

// The key is the bit pattern, not the number. This keeps 0.0 and -0.0 apart, although they compare
// equal, and gives NaN a usable place in the ordered map.
Value ObjectBuilder::Real(double r) {
  uint64_t bits = std::bit_cast<uint64_t>(r);
  auto it = reals_.find(bits);
  if (it != reals_.end()) return Value::Ptr(it->second);
  ObjectId id = pkg_.AddReal(r);
  reals_.emplace(bits, id);
  return Value::Ptr(id);
}

// The names are compared in order and as spelt, so {a, b} and {b, a} get different maps. The order
// has to count because frame values are stored by position.
Value ObjectBuilder::Map(const std::vector<std::string>& names) {
  auto it = maps_.find(names);
  if (it != maps_.end()) return Value::Ptr(it->second);
  ObjectId id = pkg_.AddMap(names);
  maps_.emplace(names, id);
  return Value::Ptr(id);
}

// The elements are symbols, and the array has class pathExpr. Paths have their own table, so a
// path and a map with the same names do not collide.
Value ObjectBuilder::Path(const std::vector<std::string>& names) {
  auto it = paths_.find(names);
  if (it != paths_.end()) return Value::Ptr(it->second);
  std::vector<Value> elems;
  for (const std::string& n : names) elems.push_back(Symbol(n));
  ObjectId id = pkg_.AddArray(Symbol("pathExpr"), std::move(elems));
  paths_.emplace(names, id);
  return Value::Ptr(id);
}

// On false, word is left untouched, so callers must not read it then.
bool ObjectBuilder::ImmediateWord(const Datum& d, uint32_t& word) {
  switch (d.kind) {
    case Datum::Kind::Nil: word = Value::Nil().word; return true;
    case Datum::Kind::True: word = Value::True().word; return true;
    case Datum::Kind::Int: word = Value::Int(d.i).word; return true;
    case Datum::Kind::Char: word = Value::Char(static_cast<uint32_t>(d.i)).word; return true;
    case Datum::Kind::Magic: word = Value::Magic(static_cast<uint32_t>(d.i)).word; return true;
    default: return false;
  }
}

// Immediate values are settled first, which leaves the switch only the kinds that need an object.
// Elements are converted before the array or frame that holds them, because their Values are
// needed to build it.
Value ObjectBuilder::FromDatum(const Datum& d) {
  uint32_t word;
  if (ImmediateWord(d, word)) return Value::Raw(word);
  switch (d.kind) {
    case Datum::Kind::Real: return Real(d.r);
    case Datum::Kind::String: return String(d.s);
    case Datum::Kind::Symbol: return Symbol(d.name);
    case Datum::Kind::Array: {
      std::vector<Value> elems;
      for (const DatumPtr& e : d.elems) elems.push_back(FromDatum(*e));
      // A constant written without a class has an empty name here and gets the class "array".
      return Array(Symbol(d.name.empty() ? "array" : d.name), std::move(elems));
    }
    case Datum::Kind::Frame: {
      std::vector<Value> values;
      for (const DatumPtr& e : d.elems) values.push_back(FromDatum(*e));
      return Frame(d.slotNames, std::move(values));
    }
    default: return Value::Nil();
  }
}

// Unlike strings and reals, arrays are not looked up: two calls with the same contents give two
// objects.
Value ObjectBuilder::Array(Value cls, std::vector<Value> elements) {
  return Value::Ptr(pkg_.AddArray(cls, std::move(elements)));
}

// The values must be in the order of names, one for each. The map is shared with other frames of
// the same names, while the frame itself is new on each call.
Value ObjectBuilder::Frame(const std::vector<std::string>& names, std::vector<Value> values) {
  Value map = Map(names);
  return Value::Ptr(pkg_.AddFrameWithMap(map.target, std::move(values)));
}

}  // namespace velc
