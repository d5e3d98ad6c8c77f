// veldump: the shared view of a read package.
#include "tools/veldump/view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veldump {

using pkgformat::Object;
using pkgformat::ObjectId;
using pkgformat::ObjectKind;
using pkgformat::Value;

namespace {

// The length check comes first so that b[i] stays inside the C string. Only ASCII letters are
// folded; other bytes must match exactly.
bool CaseEqual(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string Hex8(uint8_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// A name with a newline or a NUL fails. The View constructor then records no symbolic form for it,
// and references to that symbol use its offset.
bool SymbolWritable(const std::string& name) {
  for (char c : name)
    if (c == '\n' || c == '\0') return false;
  return true;
}

// Names of letters, digits, "_" and "-" that start with a letter or "_" are written bare, as
// 'foo-bar. Others go between bars: "1x" gives '|1x| and the empty name gives '||.
std::string SymbolText(const std::string& name) {
  bool plain = !name.empty() &&
               ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_');
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      plain = false;
  if (plain) return "'" + name;
  std::string out = "'|";
  for (char c : name) {
    // A bar would end the quoted name early and a backslash would start an escape, so both get a
    // backslash: a|b gives '|a\|b|.
    if (c == '|' || c == '\\') out += '\\';
    out += c;
  }
  return out + "|";
}

std::string CharText(uint32_t code) {
  if (code > 0x20 && code < 0x7F) {
    if (code == '\\') return "$\\\\";
    return std::string("$") + static_cast<char>(code);
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "$\\u%04X", code);
  return buf;
}

std::u16string Utf16Units(const std::vector<uint8_t>& bytes) {
  std::u16string u;
  // Units are big-endian pairs. Testing i + 1 < size() skips an odd last byte and also works for
  // an empty vector, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    u.push_back(static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
  return u;
}

std::string QuoteString(const std::u16string& units, bool asm_) {
  std::string out = "\"";
  for (char16_t c : units) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  (void)asm_;
  return out + "\"";
}

std::optional<std::string> RealText(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  char buf[64];
  // Seventeen significant digits are enough to bring any finite double back unchanged.
  std::snprintf(buf, sizeof buf, "%.17g", d);
  std::string s = buf;
  // A whole number such as 3 prints as "3", which would read as an integer, so it becomes "3.0".
  // Text with an exponent already reads as a real.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  // velasm reads reals with strtod too; insist on the same bits.
  double back = std::strtod(s.c_str(), nullptr);
  // Comparing bytes instead of values also tells -0.0 from 0.0, which == would treat as equal.
  if (std::memcmp(&back, &d, sizeof d) != 0) return std::nullopt;
  return s;
}

// Builds the lookup tables in two passes: symbols and reference counts first, then the owners of
// instruction objects. RefText and OwnerOfInstructions depend on these tables, while SlotNames and
// IsCodeBlock read the objects directly.
View::View(const pkgformat::ReadResult& r) : r_(r) {
  const size_t n = r.package.objects.size();
  symForm_.resize(n);
  canonical_.assign(n, false);
  refs_.assign(n, 0);
  for (ObjectId id = 0; id < n; ++id) {
    const Object& o = obj(id);
    // An object with unusual flags, a reserved word or padding gets no symbolic form, because its
    // name alone would not convey those details.
    if (o.kind == ObjectKind::Binary && o.flags == pkgformat::kFlagsBinary && o.reserved == 0 &&
        o.padding.empty()) {
      std::optional<std::string> name = pkgformat::SymbolName(o);
      // The size must be exactly a 4-byte hash, the name and one closing byte, so "foo" takes 8
      // bytes. Extra bytes after the name rule the form out.
      if (name && o.bytes.size() == name->size() + 5 && SymbolWritable(*name)) {
        uint32_t stored = (uint32_t{o.bytes[0]} << 24) | (uint32_t{o.bytes[1]} << 16) |
                          (uint32_t{o.bytes[2]} << 8) | o.bytes[3];
        if (stored == pkgformat::SymbolHash(*name)) {
          symForm_[id] = name;
          // The first symbol with a given name becomes the canonical one. Later duplicates are
          // still referred to by offset, so the dump keeps them apart.
          if (!canonicalByName_.count(*name)) {
            canonicalByName_[*name] = id;
            canonical_[id] = true;
          }
        }
      }
    }
    auto count = [&](const Value& v) {
      if (v.IsPointer() && v.target < n) ++refs_[v.target];
    };
    count(o.cls);
    for (const Value& v : o.slots) count(v);
  }
  for (ObjectId id = 0; id < n; ++id) {
    if (!IsCodeBlock(id)) continue;
    const Value& ins = obj(id).slots[1];
    // When several CodeBlocks share one instructions object, the lowest id stays its owner.
    if (ins.IsPointer() && !instrOwner_.count(ins.target)) instrOwner_[ins.target] = id;
  }
}

std::string View::Name(ObjectId id) const { return "@o" + std::to_string(r_.offsets[id]); }

std::optional<ObjectId> View::CanonicalSymbol(const std::string& name) const {
  auto it = canonicalByName_.find(name);
  if (it == canonicalByName_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> View::SymbolName(ObjectId id) const {
  return pkgformat::SymbolName(obj(id));
}

std::optional<std::string> View::ClassSymbol(const Object& o) const {
  if (!o.cls.IsPointer()) return std::nullopt;
  return SymbolName(o.cls.target);
}

// Follows the map chain from the frame's own map up to the one whose slot 0 is nil. On success
// there is exactly one name per slot, which callers rely on when they index slots by name
// position; any irregularity gives nullopt.
std::optional<std::vector<std::string>> View::SlotNames(ObjectId frame) const {
  const Object& f = obj(frame);
  if (f.kind != ObjectKind::Slotted || (f.flags & pkgformat::kPrimClassMask) != pkgformat::kFlagsFrame)
    return std::nullopt;
  // The chain names the slots from the end backwards: the frame's own map
  // names the last ones.
  std::vector<std::vector<std::string>> maps;
  Value map = f.cls;
  size_t total = 0;
  // A chain without repeats cannot hold more maps than there are objects, so this limit ends a
  // chain that loops back on itself.
  for (size_t depth = 0; depth <= size(); ++depth) {
    if (!map.IsPointer()) return std::nullopt;
    const Object& m = obj(map.target);
    if (m.kind != ObjectKind::Slotted || (m.flags & pkgformat::kPrimClassMask) != pkgformat::kFlagsArray ||
        m.slots.empty())
      return std::nullopt;
    std::vector<std::string> tags;
    // Slot 0 of a map links to the next map, so the names start at slot 1.
    for (size_t t = 1; t < m.slots.size(); ++t) {
      if (!m.slots[t].IsPointer()) return std::nullopt;
      std::optional<std::string> s = SymbolName(m.slots[t].target);
      if (!s) return std::nullopt;
      tags.push_back(*s);
    }
    total += tags.size();
    maps.push_back(std::move(tags));
    if (m.slots[0].IsNil()) {
      if (total != f.slots.size()) return std::nullopt;
      std::vector<std::string> names;
      // Reversing puts the last map reached first. If the frame's own map names c and the next one
      // names a and b, the slots are a, b, c.
      for (auto it = maps.rbegin(); it != maps.rend(); ++it) names.insert(names.end(), it->begin(), it->end());
      return names;
    }
    map = m.slots[0];
  }
  return std::nullopt;
}

bool View::IsCodeBlock(ObjectId id) const {
  const Object& f = obj(id);
  if (f.kind != ObjectKind::Slotted || (f.flags & pkgformat::kPrimClassMask) != pkgformat::kFlagsFrame ||
      f.slots.size() < 5)
    return false;
  // Slot 0 is assumed to hold the class when the names cannot be resolved or none of them is
  // "class", so a CodeBlock with a broken map can still be recognised.
  size_t classSlot = 0;
  if (std::optional<std::vector<std::string>> names = SlotNames(id))
    for (size_t i = 0; i < names->size(); ++i)
      if (CaseEqual((*names)[i], "class")) {
        classSlot = i;
        break;
      }
  const Value& cls = f.slots[classSlot];
  if (!cls.IsPointer()) return false;
  std::optional<std::string> s = SymbolName(cls.target);
  return s && CaseEqual(*s, "CodeBlock");
}

std::optional<ObjectId> View::OwnerOfInstructions(ObjectId id) const {
  auto it = instrOwner_.find(id);
  if (it == instrOwner_.end()) return std::nullopt;
  return it->second;
}

std::string View::RefText(const Value& v) const {
  if (v.IsPointer()) {
    // canonical_ is set only together with symForm_, so the optional holds a value here.
    if (canonical_[v.target]) return SymbolText(*symForm_[v.target]);
    return Name(v.target);
  }
  const uint32_t w = v.word;
  // The low two bits select the kind of immediate. Word 20 has tag 0 and prints as 5; word 15 has
  // tag 3 and prints as @3.
  switch (w & 3) {
    case 0: return std::to_string(static_cast<int32_t>(w) >> 2);
    case 3: return "@" + std::to_string(w >> 2);
    case 2:
      if (w == pkgformat::kNil) return "nil";
      if (w == pkgformat::kTrue) return "true";
      // A character has 6 in its low four bits and its code above them: 0x416 gives 0x41, printed
      // as $A. Codes over 0xFFFF fall back to the raw word.
      if ((w & 0xF) == 6 && (w >> 4) <= 0xFFFF) return CharText(w >> 4);
      return "#" + Hex32(w);
    default: return "#" + Hex32(w);
  }
}

std::string View::RefSummary(const Value& v) const {
  std::string t = RefText(v);
  // Immediates and canonical symbols are already readable, so only other pointers get a
  // description after their offset.
  if (!v.IsPointer() || canonical_[v.target]) return t;
  const Object& o = obj(v.target);
  if (std::optional<std::string> s = SymbolName(v.target)) return t + " " + SymbolText(*s);
  std::optional<std::string> cls = ClassSymbol(o);
  if (o.kind == ObjectKind::Binary && cls && CaseEqual(*cls, "String")) {
    std::u16string u = Utf16Units(o.bytes);
    if (!u.empty() && u.back() == 0) u.pop_back();
    // Keeps the one-line summary short; DumpObject prints the full string at the object itself.
    if (u.size() > 40) u = u.substr(0, 40);
    return t + " " + QuoteString(u, false);
  }
  if (o.kind == ObjectKind::Binary && cls && CaseEqual(*cls, "Real") && o.bytes.size() == 8) {
    double d = pkgformat::DecodeReal(o.bytes);
    if (std::optional<std::string> text = RealText(d)) return t + " " + *text;
    char buf[40];
    std::snprintf(buf, sizeof buf, " %g", d);
    return t + buf;
  }
  // Must come before the switch, since a CodeBlock is also a frame and would be described as just
  // that.
  if (IsCodeBlock(v.target)) return t + " CodeBlock";
  switch (o.flags & pkgformat::kPrimClassMask) {
    case pkgformat::kFlagsFrame: return t + " frame";
    case pkgformat::kFlagsArray: return t + " array" + (cls ? " " + SymbolText(*cls) : "");
    case pkgformat::kFlagsBinary: return t + " binary" + (cls ? " " + SymbolText(*cls) : "");
    default: return t + " object";
  }
}

}  // namespace veldump
