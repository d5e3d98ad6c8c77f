// veldump --asm: a read package written back as velasm source.
//
// Every object becomes one definition @o<offset> = ..., in file order, so
// that velasm lays the objects out in the same order at the same offsets.
// Definitions refer to each other only by name (or by 'name for the
// canonical symbol of a spelling), so no object is made inline except a
// frame's own map in the {name: value} form, which velasm places right
// after the frame, and only when it stood there in the file.
#include <cstdio>
#include <set>

#include "tools/velasm/parser.h"
#include "tools/veldump/dump.h"
#include "tools/veldump/view.h"

namespace veldump {

using pkgformat::Object;
using pkgformat::ObjectId;
using pkgformat::ObjectKind;
using pkgformat::Operand;
using pkgformat::Value;

namespace {

// Two uppercase digits per byte, a space after every 4 bytes and a line break with `indent` after
// every 32; at byte 32 the break takes the place of the space. No bytes give "<>".
std::string HexBlob(const std::vector<uint8_t>& b, const std::string& indent) {
  std::string out = "<";
  for (size_t i = 0; i < b.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    if (i && i % 32 == 0) out += "\n" + indent;
    else if (i && i % 4 == 0) out += " ";
    out += buf;
  }
  return out + ">";
}

// The IsCanonicalSymbol test must come first, since SymbolForm is dereferenced without a check of
// its own. The comparison is exact, so "string" does not match "String".
bool IsCanonical(const View& v, const Value& cls, const char* name) {
  if (!cls.IsPointer() || !v.IsCanonicalSymbol(cls.target)) return false;
  return *v.SymbolForm(cls.target) == name;
}

// Good for one Run: out_ and absorbed_ are filled as it goes and never cleared. The view is held
// by reference and must outlive the writer.
class AsmWriter {
 public:
  explicit AsmWriter(const View& v) : v_(v) {}

  std::string Run(const std::string& path) {
    const pkgformat::ReadResult& r = v_.read();
    out_ += "// veldump --asm " + path + "\n";
    std::string name;
    for (char c : r.package.name) {
      // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass
      // the test for control characters. Those bytes are copied unchanged.
      uint8_t u = static_cast<uint8_t>(c);
      if (u < 0x20 || u == 0x7F) {  // a line break would end the string
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", u);
        name += buf;
        continue;
      }
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    out_ += ".name \"" + name + "\"\n";
    if (r.package.directoryLayout)
      out_ += ".directory " + std::to_string(*r.package.directoryLayout) + "\n";
    if (r.package.sizeField) out_ += ".size " + std::to_string(*r.package.sizeField) + "\n";
    if (!r.package.trailing.empty()) out_ += ".trailing " + HexBlob(r.package.trailing, "  ") + "\n";
    // Must come before the first Form call: both Form and the loop below consult absorbed_, the
    // one to choose the braces, the other to leave the map out.
    FindAbsorbedMaps();
    out_ += "root " + v_.Name(0) + " = " + Form(0) + "\n";
    for (ObjectId id = 1; id < v_.size(); ++id) {
      if (absorbed_.count(id)) continue;
      out_ += v_.Name(id) + " = " + Form(id) + "\n";
    }
    return out_;
  }

 private:
  // Frames written as {name: value}: their map is the next object, used by
  // nothing else, and a plain map of canonical symbols.
  void FindAbsorbedMaps() {
    for (ObjectId id = 0; id + 1 < v_.size(); ++id) {
      const Object& f = v_.obj(id);
      if (f.kind != ObjectKind::Slotted || (f.flags & pkgformat::kPrimClassMask) != pkgformat::kFlagsFrame)
        continue;
      if (!f.cls.IsPointer() || f.cls.target != id + 1 || v_.RefCount(id + 1) != 1) continue;
      const Object& m = v_.obj(id + 1);
      // The braces have no place for the map's own flags, reserved word, padding or supermap, so a
      // map where one of these is not the default keeps its own definition. Slot 0 is not a tag: a
      // frame with 2 values needs a map with 3 slots.
      if (m.kind != ObjectKind::Slotted || m.flags != pkgformat::kFlagsArray || m.reserved != 0 ||
          !m.padding.empty() ||
          !(m.cls == Value::Int(pkgformat::kMapClass)) || m.slots.empty() || !m.slots[0].IsNil() ||
          m.slots.size() - 1 != f.slots.size())
        continue;
      bool ok = true;
      std::set<std::string> seen;
      for (size_t t = 1; t < m.slots.size() && ok; ++t) {
        const Value& tag = m.slots[t];
        // A tag that occurs twice also rules the short form out; insert reports it through
        // `second`.
        ok = tag.IsPointer() && v_.IsCanonicalSymbol(tag.target) &&
             seen.insert(*v_.SymbolForm(tag.target)).second;
      }
      if (ok) absorbed_.insert(id + 1);
    }
  }

  // Writes just what differs from the defaults of the form in use, so an ordinary object gets an
  // empty string.
  std::string Modifiers(const Object& o, uint8_t defaultFlags) const {
    std::string s;
    if (o.flags != defaultFlags) s += " flags " + Hex8(o.flags);
    if (o.reserved) s += " reserved " + Hex32(o.reserved);
    if (!o.padding.empty()) s += " padding " + HexBlob(o.padding, "");
    return s;
  }

  std::string List(const std::vector<Value>& values) const {
    std::string s = "[";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + v_.RefText(values[i]);
    return s + "]";
  }

  // Tries the most specific notation first and falls back to one that spells out the class
  // reference, so that an object no shorter form fits still gets a definition.
  std::string Form(ObjectId id) {
    const Object& o = v_.obj(id);
    if (o.kind == ObjectKind::Raw)
      return "raw " + HexBlob(o.bytes, "  ") + (o.padding.empty() ? "" : " padding " + HexBlob(o.padding, ""));
    if (o.kind == ObjectKind::Binary) return BinaryForm(id, o);
    const uint8_t prim = o.flags & pkgformat::kPrimClassMask;
    if (prim == pkgformat::kFlagsFrame) {
      // Testing id + 1 is enough: FindAbsorbedMaps inserts that id only when this very frame
      // points to it as its map.
      if (absorbed_.count(id + 1)) {
        const Object& m = v_.obj(id + 1);
        std::string s = "{";
        for (size_t i = 0; i < o.slots.size(); ++i) {
          // Value i belongs to tag i + 1, as slot 0 of the map is the supermap. substr(1) drops
          // the quote that SymbolText puts in front.
          std::string tag = SymbolText(*v_.SymbolForm(m.slots[i + 1].target)).substr(1);
          s += (i ? ", " : "") + tag + ": " + v_.RefText(o.slots[i]);
        }
        return s + "}" + Modifiers(o, pkgformat::kFlagsFrame);
      }
      return "frame " + v_.RefText(o.cls) + " " + List(o.slots) + Modifiers(o, pkgformat::kFlagsFrame);
    }
    // An array: a map, a [class: ...] literal or the general form.
    if (o.cls == Value::Int(pkgformat::kMapClass) && !o.slots.empty()) {
      // Stays true for a map that has slot 0 alone, which prints with an empty tag list. One tag
      // that is not a canonical symbol sends the map on to the general array form.
      bool tags = true;
      for (size_t t = 1; t < o.slots.size() && tags; ++t)
        tags = o.slots[t].IsPointer() && v_.IsCanonicalSymbol(o.slots[t].target);
      if (tags) {
        std::string s = "map " + v_.RefText(o.slots[0]) + " [";
        for (size_t t = 1; t < o.slots.size(); ++t)
          s += (t > 1 ? ", " : "") + v_.RefText(o.slots[t]);
        return s + "]" + Modifiers(o, pkgformat::kFlagsArray);
      }
    }
    // Has to precede the next test, which would accept the class symbol array as well and write it
    // out in the brackets.
    if (IsCanonical(v_, o.cls, "array")) return List(o.slots) + Modifiers(o, pkgformat::kFlagsArray);
    if (o.cls.IsPointer() && v_.IsCanonicalSymbol(o.cls.target)) {
      std::string cls = SymbolText(*v_.SymbolForm(o.cls.target));
      // A name written between bars is not used in the bracket form; such an array takes the
      // general form below.
      if (cls[1] != '|') {
        std::string s = List(o.slots);
        // s already carries both brackets, so its first one is cut off: class point with 1 and 2
        // gives "[point: 1, 2]", and without slots "[point:]".
        return "[" + cls.substr(1) + ":" + (o.slots.empty() ? "" : " ") + s.substr(1) +
               Modifiers(o, pkgformat::kFlagsArray);
      }
    }
    return "array " + v_.RefText(o.cls) + " " + List(o.slots) + Modifiers(o, pkgformat::kFlagsArray);
  }

  // The readable forms are tried by class; content that does not fit its class, such as a String
  // of odd length, ends up as hex with the class reference.
  std::string BinaryForm(ObjectId id, const Object& o) {
    const std::string mods = Modifiers(o, pkgformat::kFlagsBinary);
    if (const std::optional<std::string>& s = v_.SymbolForm(id)) return SymbolText(*s);
    if (IsCanonical(v_, o.cls, "String") && o.bytes.size() % 2 == 0) {
      std::u16string u = Utf16Units(o.bytes);
      // The final zero unit is implied by plain quotes and left out: units 0x41, 0 print as "A".
      // Without that zero, or with no units at all, the n prefix records its absence.
      if (!u.empty() && u.back() == 0) {
        u.pop_back();
        return QuoteString(u, true) + mods;
      }
      return "n" + QuoteString(u, true) + mods;
    }
    if (IsCanonical(v_, o.cls, "Real") && o.bytes.size() == 8)
      if (std::optional<std::string> t = RealText(pkgformat::DecodeReal(o.bytes))) return *t + mods;
    if (IsCanonical(v_, o.cls, "instructions"))
      if (std::optional<std::string> code = CodeForm(id, o)) return *code + mods;
    return "binary " + v_.RefText(o.cls) + " " + HexBlob(o.bytes, "  ") + mods;
  }

  // code { ... } with labels at branch targets, or nullopt when the text
  // would not assemble to the same bytes.
  std::optional<std::string> CodeForm(ObjectId id, const Object& o) {
    // velasm picks the shortest form for branches to labels; a file may
    // hold longer ones than it needs, and then every long branch says so.
    if (std::optional<std::string> form = CodeForm(id, o, false)) return form;
    // If this attempt fails too, BinaryForm writes the code as hex.
    return CodeForm(id, o, true);
  }

  std::optional<std::string> CodeForm(ObjectId id, const Object& o, bool keepLongBranches) {
    const std::vector<Line> lines = Disassemble(o.bytes);
    std::set<uint32_t> starts;
    for (const Line& l : lines) starts.insert(l.pc);
    // The end of the code counts as a place to land, so a branch just past the last instruction
    // can have a label; it is written after the loop.
    starts.insert(static_cast<uint32_t>(o.bytes.size()));
    std::set<uint32_t> targets;
    for (const Line& l : lines)
      if (l.info && l.info->operand == Operand::Target && starts.count(l.insn.b)) targets.insert(l.insn.b);

    // Comments name literals and locals when the owning CodeBlock says.
    const Object* literals = nullptr;
    // Literals and locals serve the notes only. The notes are comments in the output, so a missing
    // owner costs readability but no bytes.
    std::optional<std::vector<std::string>> locals;
    if (std::optional<ObjectId> owner = v_.OwnerOfInstructions(id)) {
      const Object& cb = v_.obj(*owner);
      if (cb.slots[2].IsPointer() && v_.obj(cb.slots[2].target).kind == ObjectKind::Slotted)
        literals = &v_.obj(cb.slots[2].target);
      if (cb.slots[3].IsPointer()) locals = v_.SlotNames(cb.slots[3].target);
    }

    auto label = [](uint32_t pc) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "L%04X", pc);
      return std::string(buf);
    };
    std::string body;
    for (const Line& l : lines) {
      if (targets.count(l.pc)) body += label(l.pc) + ":\n";
      std::string text, note;
      if (l.truncated) {
        // An instruction cut off by the end of the code has no mnemonic form; everything from its
        // pc on is written as plain bytes.
        std::vector<uint8_t> rest(o.bytes.begin() + l.pc, o.bytes.end());
        text = "bytes " + HexBlob(rest, "    ");
      } else if (!l.info) {
        text = "op " + std::to_string(l.insn.opcode) + " " + std::to_string(l.insn.b);
        // Operands 0 to 6 fit the one-byte form, so a long instruction with operand 3 must say so,
        // while one with 300 can only be long.
        if (l.insn.longForm && l.insn.b <= 6) text += " long";
      } else {
        text = l.info->mnemonic;
        const uint16_t b = l.insn.b;
        bool labelOperand = false;
        switch (l.info->operand) {
          case Operand::None: break;
          case Operand::Literal:
            text += " #" + std::to_string(b);
            if (literals && b < literals->slots.size()) note = v_.RefSummary(literals->slots[b]);
            break;
          case Operand::Constant:
            text += " #" + std::to_string(b);
            // The 16-bit operand is sign-extended to a 32-bit Ref: 0xFFFC becomes 0xFFFFFFFC.
            note = "Ref " + v_.RefText(Value::Raw(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(b)))));
            break;
          case Operand::Target:
            if (targets.count(b)) {
              text += " " + label(b);
              labelOperand = true;
            } else {
              // A target inside an instruction has no line to carry a label, so it stays a number.
              text += " " + std::to_string(b);
            }
            break;
          case Operand::Local:
            text += " " + std::to_string(b);
            if (locals && b < locals->size()) note = (*locals)[b];
            break;
          case Operand::Primitive:
            if (const char* n = pkgformat::FreqFuncName(b)) text += std::string(" ") + n;
            else text += " " + std::to_string(b);
            break;
          default:
            text += " " + std::to_string(b);
            break;
        }
        // Keep every long form that velasm would not choose by itself.
        if (l.insn.longForm && (l.insn.b <= 6 || (labelOperand && keepLongBranches))) text += " long";
      }
      if (!note.empty()) {
        // Notes line up at column 28; longer text gets one space before its note, so 30 characters
        // are padded to 31.
        text.resize(std::max<size_t>(text.size() + 1, 28), ' ');
        text += "// " + note;
      }
      body += "  " + text + "\n";
    }
    if (targets.count(static_cast<uint32_t>(o.bytes.size()))) body += label(static_cast<uint32_t>(o.bytes.size())) + ":\n";
    std::string form = "code {\n" + body + "}";

    // Check: assemble the body alone and compare.
    pkgformat::Package check;
    // The body can be assembled without the rest of the package because literals appear in it as
    // index numbers, not as names of other definitions. Parse errors are not reported: failure
    // just means that this form is not used.
    velasm::ParseError err;
    if (!velasm::AssembleSource("root " + form, check, err) || check.objects.empty() ||
        check.objects[*check.root].bytes != o.bytes)
      return std::nullopt;
    return form;
  }

  const View& v_;
  std::string out_;
  std::set<ObjectId> absorbed_;
};

}  // namespace

// An empty package gives an empty string; Run could not handle it, as it writes object 0 as the
// root unconditionally.
std::string DumpAsm(const pkgformat::ReadResult& r, const std::string& path) {
  if (r.package.objects.empty()) return "";
  View v(r);
  AsmWriter w(v);
  return w.Run(path);
}

}  // namespace veldump
