// velc: the package objects that compiled code refers to: symbols,
// strings, reals, frame maps, path arrays and quoted constants. Each kind
// is made once per package for each distinct value, so equal literals
// share one read-only object.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "tools/pkgformat/pkgformat.h"
#include "tools/velc/ast.h"

namespace velc {

using pkgformat::ObjectId;
using pkgformat::Value;

class ObjectBuilder {
 public:
  explicit ObjectBuilder(pkgformat::Package& pkg) : pkg_(pkg) {}

  pkgformat::Package& package() { return pkg_; }

  Value Symbol(const std::string& name) { return pkg_.Sym(name); }
  // A String with its final 0 character, as compiled strings carry.
  Value String(const std::u16string& text);
  Value Real(double r);
  // A frame map [nil, names...] of class 2.
  Value Map(const std::vector<std::string>& names);
  // A path of slot names for get-path and has-path.
  Value Path(const std::vector<std::string>& names);
  // The value of a constant: immediates as words, everything else as a
  // read-only package object.
  Value FromDatum(const Datum& d);
  // The Ref word of an immediate constant, or false for an object.
  static bool ImmediateWord(const Datum& d, uint32_t& word);

  // A literal array or frame built from values (for constructors whose
  // elements are all known, which the code then clones).
  Value Array(Value cls, std::vector<Value> elements);
  Value Frame(const std::vector<std::string>& names, std::vector<Value> values);

 private:
  pkgformat::Package& pkg_;
  std::map<std::u16string, ObjectId> strings_;
  std::map<uint64_t, ObjectId> reals_;
  std::map<std::vector<std::string>, ObjectId> maps_;
  std::map<std::vector<std::string>, ObjectId> paths_;
};

}  // namespace velc
