// veldump: the disassembler and the human-readable dump.
#include "tools/veldump/dump.h"

#include <cstdio>

#include "tools/veldump/view.h"

namespace veldump {

using pkgformat::Object;
using pkgformat::ObjectId;
using pkgformat::ObjectKind;
using pkgformat::Operand;
using pkgformat::Value;

// Walks the code from offset 0, stepping by the decoded length of each instruction, so a line's pc
// is the sum of the lengths before it. Empty code gives an empty list. An opcode that Describe
// does not know still gets a line, with info left null, and decoding goes on after it.
std::vector<Line> Disassemble(std::span<const uint8_t> code) {
  std::vector<Line> lines;
  uint32_t pc = 0;
  while (pc < code.size()) {
    Line l;
    l.pc = pc;
    if (!pkgformat::DecodeInstruction(code, pc, l.insn)) {
      l.truncated = true;
      // The cut-off tail becomes one line that covers the remaining bytes: with 5 bytes of code
      // and a failure at pc 3, length is 2. DisassemblyText can then show those bytes without
      // reading past the end.
      l.length = static_cast<uint32_t>(code.size() - pc);
      lines.push_back(l);
      break;
    }
    l.length = l.insn.length;
    l.info = pkgformat::Describe(l.insn.opcode, l.insn.b);
    lines.push_back(l);
    // The loop relies on DecodeInstruction reporting a length of at least 1; a length of 0 would
    // decode the same pc for ever.
    pc += l.length;
  }
  return lines;
}

// Errors come first and warnings after them, so the lines are not in offset order across the two
// groups. The result is empty when there are neither.
std::string FormatProblems(const pkgformat::ReadResult& r, const std::string& path) {
  std::string out;
  for (const pkgformat::Problem& p : r.errors)
    out += path + ":" + std::to_string(p.offset) + ": error: " + p.message + "\n";
  for (const pkgformat::Problem& p : r.warnings)
    out += path + ":" + std::to_string(p.offset) + ": warning: " + p.message + "\n";
  return out;
}

namespace {

// Only an "s" is added, so the word must form its plural that way: 0 gives "0 bytes", 1 gives "1
// byte".
std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Rows of 16 bytes: offset in hex, the bytes, then the same bytes as characters. An empty vector
// gives no text at all, not even a newline.
std::string HexBytes(const std::vector<uint8_t>& b, const std::string& indent) {
  std::string out;
  for (size_t i = 0; i < b.size(); i += 16) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04zX ", i);
    out += indent + buf;
    std::string ascii;
    for (size_t j = i; j < i + 16; ++j) {
      if (j < b.size()) {
        std::snprintf(buf, sizeof buf, " %02X", b[j]);
        out += buf;
        // Bytes outside 0x20 to 0x7E become dots, so a newline or control byte in the data cannot
        // break up the row.
        ascii += (b[j] >= 0x20 && b[j] < 0x7F) ? static_cast<char>(b[j]) : '.';
      } else {
        // Three spaces match the width of " %02X". A last row of 5 bytes gets 11 such gaps, which
        // keeps its character column under the others.
        out += "   ";
      }
    }
    out += "  " + ascii + "\n";
  }
  return out;
}

// The literal, local or target an operand names, for the comment column.
std::string OperandNote(const View& v, const Line& l, const Object* literals,
                        const std::vector<std::string>* localNames) {
  if (!l.info) return "";
  const uint16_t b = l.insn.b;
  switch (l.info->operand) {
    case Operand::Literal:
      // The bounds check lets damaged code be dumped too: an index past the end yields a note
      // instead of a read out of range. With no literals known, the note stays empty.
      if (literals && b < literals->slots.size()) return v.RefSummary(literals->slots[b]);
      return literals ? "literal " + std::to_string(b) + " is beyond the literals" : "";
    case Operand::Constant:
      // The 16-bit operand is sign-extended to a full 32-bit word before it is shown. For example
      // 0xFFFC becomes 0xFFFFFFFC, which RefText prints as -1; without the extension it would
      // print 16383.
      return "Ref " + v.RefText(Value::Raw(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(b)))));
    case Operand::Local:
      // The operand indexes the whole arg frame, including the three slots ahead of the arguments,
      // so 3 names the first argument. localNames must therefore be the full, unshifted list from
      // SlotNames.
      if (localNames && b < localNames->size()) return (*localNames)[b];
      return localNames ? "local " + std::to_string(b) + " is beyond the arg frame" : "";
    case Operand::Primitive:
      if (const char* name = pkgformat::FreqFuncName(b)) return name;
      return "no primitive " + std::to_string(b);
    case Operand::Target: {
      char buf[32];
      // Four hex digits, the same form as the offset column in DisassemblyText, so a reader can
      // search for the target line.
      std::snprintf(buf, sizeof buf, "-> %04X", b);
      return buf;
    }
    case Operand::Count:
      if (l.insn.opcode == pkgformat::kOpMakeArray && b == pkgformat::kMakeArraySized)
        return "size and class from the stack";
      return "";
    default:
      return "";
  }
}

// A CodeBlock's source positions (velc -g): its debugInfo slot, a frame
// {file, lines, positions}. nullopt when the slot is not there or not of
// that shape.
struct DebugInfo {
  std::string file;
  std::vector<pkgformat::SourcePosition> positions;
};

// Follows the debugInfo slot to its frame and checks the kind of each object before using it. Any
// mismatch gives nullopt, and DumpObject then prints the code without a position column instead of
// failing.
std::optional<DebugInfo> ReadDebugInfo(const View& v, ObjectId codeBlock) {
  const Object& o = v.obj(codeBlock);
  std::optional<std::vector<std::string>> names = v.SlotNames(codeBlock);
  if (!names) return std::nullopt;
  size_t at = 0;
  while (at < names->size() && (*names)[at] != "debugInfo") ++at;
  // SlotNames returns exactly one name per slot, so an index found in names is also valid in
  // o.slots. The test against names->size() must come first, since it covers the case where the
  // name was not found.
  if (at >= names->size() || !o.slots[at].IsPointer()) return std::nullopt;
  const Object& info = v.obj(o.slots[at].target);
  if (info.kind != ObjectKind::Slotted || info.slots.size() < 3) return std::nullopt;
  const Value& file = info.slots[0];
  const Value& table = info.slots[2];
  if (!file.IsPointer() || !table.IsPointer()) return std::nullopt;
  const Object& f = v.obj(file.target);
  const Object& t = v.obj(table.target);
  if (f.kind != ObjectKind::Binary || t.kind != ObjectKind::Binary) return std::nullopt;
  std::optional<std::vector<pkgformat::SourcePosition>> positions = pkgformat::DecodePositions(t.bytes);
  if (!positions) return std::nullopt;
  std::u16string u = Utf16Units(f.bytes);
  // Drops a single final 0 unit, the string's terminator, which would otherwise end up in the
  // printed file name.
  if (!u.empty() && u.back() == 0) u.pop_back();
  DebugInfo d;
  for (char16_t c : u) pkgformat::AppendUtf8(d.file, c);
  d.positions = std::move(*positions);
  return d;
}

// Builds one line per instruction: offset, optional line:column, up to three bytes, mnemonic and
// note. Literals, localNames and positions may each be null; the notes or the column that depend
// on them are then left out.
std::string DisassemblyText(const View& v, const std::vector<uint8_t>& code, const Object* literals,
                            const std::vector<std::string>* localNames, const std::string& indent,
                            const std::vector<pkgformat::SourcePosition>* positions = nullptr) {
  std::string out;
  // nextPos only moves forward and where keeps its text between instructions, so the records must
  // be sorted by pc. With records at pc 0 and 4, the instructions at 0 to 3 show the first record
  // and those from 4 on the second.
  size_t nextPos = 0;
  std::string where;
  for (const Line& l : Disassemble(code)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04X  ", l.pc);
    std::string line = indent + buf;
    if (positions) {
      // line:column of the record that covers this instruction.
      while (nextPos < positions->size() && (*positions)[nextPos].pc <= l.pc) {
        // When several records lie at or before this pc, the last one wins. A record whose line is
        // 0 shows as "-", and an instruction ahead of the first record has a blank column.
        const pkgformat::SourcePosition& p = (*positions)[nextPos++];
        where = p.line ? std::to_string(p.line) + ":" + std::to_string(p.column) : "-";
      }
      std::string w = where;
      // Pads to 10 columns but leaves at least one space: "12:5" grows to 10 characters, while a
      // text of 10 characters grows to 11. The same pattern is used for the headings and the
      // notes.
      w.resize(std::max<size_t>(w.size() + 1, 10), ' ');
      line += w;
    }
    std::string bytes;
    // The length test keeps the index inside the code, and the limit of 3 keeps the column fixed:
    // three bytes take 9 characters, padded to 10 below.
    for (uint32_t i = 0; i < l.length && i < 3; ++i) {
      std::snprintf(buf, sizeof buf, "%02X ", code[l.pc + i]);
      bytes += buf;
    }
    bytes.resize(10, ' ');
    line += bytes;
    std::string text, note;
    if (l.truncated) {
      text = "(long form cut off by the end of the code)";
    } else if (!l.info) {
      text = l.insn.opcode == 0 ? "invalid simple instruction " + std::to_string(l.insn.b)
                                : "invalid instruction " + std::to_string(l.insn.opcode);
      if (l.insn.opcode != 0) text += " (B " + std::to_string(l.insn.b) + ")";
    } else {
      text = l.info->mnemonic;
      if (l.info->operand != Operand::None) text += " " + std::to_string(l.insn.b);
      // Marks a long form whose operand is small, because the mnemonic and number alone would not
      // show which encoding was used.
      if (l.insn.longForm && l.insn.b <= 6) text += " long";
      note = OperandNote(v, l, literals, localNames);
    }
    if (!note.empty()) {
      text.resize(std::max<size_t>(text.size() + 1, 26), ' ');
      text += "; " + note;
    }
    out += line + text + "\n";
  }
  return out;
}

std::string ClassText(const View& v, const Value& cls) { return v.RefSummary(cls); }

// Appends a heading and the contents of one object. The order of the tests matters: symbols are
// binaries too and must be caught first, then come other binaries, raw objects and arrays, and
// what is left is treated as a frame.
void DumpObject(const View& v, ObjectId id, std::string& out) {
  const Object& o = v.obj(id);
  const uint32_t off = v.read().offsets[id];
  const uint8_t prim = o.flags & pkgformat::kPrimClassMask;
  std::string head = v.Name(id);
  head.resize(std::max<size_t>(head.size() + 1, 8), ' ');
  std::string flags = "flags " + Hex8(o.flags);
  std::string extra;
  // Reserved words and padding are shown only when present, so a heading without these extras
  // means they were zero and empty.
  if (o.reserved) extra += "  reserved " + Hex32(o.reserved);
  if (!o.padding.empty()) {
    extra += "  padding";
    for (uint8_t b : o.padding) {
      char buf[8];
      std::snprintf(buf, sizeof buf, " %02X", b);
      extra += buf;
    }
  }
  const std::string indent = "         ";

  if (std::optional<std::string> name = v.SymbolName(id); name && o.kind == ObjectKind::Binary) {
    // The hash is stored big-endian in the first four bytes, ahead of the name: 12 34 56 78 reads
    // as 0x12345678.
    uint32_t stored = (uint32_t{o.bytes[0]} << 24) | (uint32_t{o.bytes[1]} << 16) |
                      (uint32_t{o.bytes[2]} << 8) | o.bytes[3];
    out += head + "symbol  " + SymbolText(*name) + "  hash " + Hex32(stored);
    // The computed hash is added only when it differs from the stored one, so a bad symbol stands
    // out in the dump.
    if (stored != pkgformat::SymbolHash(*name)) out += " (SymbolHash is " + Hex32(pkgformat::SymbolHash(*name)) + ")";
    if (o.flags != pkgformat::kFlagsBinary) out += "  " + flags;
    out += extra + "\n";
    return;
  }
  if (o.kind == ObjectKind::Binary) {
    std::optional<std::string> cls = v.ClassSymbol(o);
    std::string kind = prim == pkgformat::kFlagsBinary ? "binary  " : "object  ";
    out += head + kind + flags + "  class " + ClassText(v, o.cls) + "  " +
           Plural(o.bytes.size(), "byte") + extra + "\n";
    if (prim == pkgformat::kFlagsBinary && cls) {
      std::string c = *cls;
      // Upper-casing the ASCII letters makes the class tests below ignore case, so "String" and
      // "string" both match STRING.
      for (char& ch : c) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      if (c == "STRING") {
        std::u16string u = Utf16Units(o.bytes);
        bool term = !u.empty() && u.back() == 0;
        if (term) u.pop_back();
        // Utf16Units ignores an odd last byte, so it is reported here. The bytes 00 41 00 00 07
        // print as "A" with the odd byte noted and no complaint about the final 0.
        out += indent + "string " + QuoteString(u, false) + (term ? "" : "  (no final 0)") +
               (o.bytes.size() % 2 ? "  (odd last byte)" : "") + "\n";
        return;
      }
      if (c == "REAL" && o.bytes.size() == 8) {
        double d = pkgformat::DecodeReal(o.bytes);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", d);
        // RealText gives nullopt for infinities and NaN; the %g text in buf stands in for them.
        out += indent + "real " + RealText(d).value_or(buf) + "\n";
        return;
      }
      if (c == "POSITIONS") {
        // If the table does not decode, control falls through to the hex dump at the end of this
        // branch, so the contents still appear.
        if (std::optional<std::vector<pkgformat::SourcePosition>> ps = pkgformat::DecodePositions(o.bytes)) {
          for (const pkgformat::SourcePosition& p : *ps) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "pc %04X  line %u  column %u\n", p.pc, p.line, p.column);
            out += indent + buf;
          }
          return;
        }
      }
      if (c == "SOURCELINES") {
        if (std::optional<std::vector<pkgformat::SourceLine>> ls = pkgformat::DecodeSourceLines(o.bytes)) {
          for (const pkgformat::SourceLine& l : *ls) out += indent + "line " + std::to_string(l.line) + ": " + l.text + "\n";
          return;
        }
      }
      // Code that belongs to a CodeBlock is listed under that block, where its literals and local
      // names are known. Instructions without an owner fall through to the hex dump.
      if (c == "INSTRUCTIONS" && v.OwnerOfInstructions(id)) {
        out += indent + "bytecode of " + v.Name(*v.OwnerOfInstructions(id)) + ", disassembled there\n";
        return;
      }
    }
    out += HexBytes(o.bytes, indent);
    return;
  }
  if (o.kind == ObjectKind::Raw) {
    out += head + "raw  " + Plural(o.bytes.size(), "byte") + extra + "\n" + HexBytes(o.bytes, indent);
    return;
  }
  if (prim == pkgformat::kFlagsArray) {
    out += head + "array   " + flags + "  class " + ClassText(v, o.cls) + "  " +
           Plural(o.slots.size(), "slot") + extra + "\n";
    for (size_t i = 0; i < o.slots.size(); ++i)
      out += indent + "[" + std::to_string(i) + "] " + v.RefSummary(o.slots[i]) + "\n";
    return;
  }
  // A frame.
  std::optional<std::vector<std::string>> names = v.SlotNames(id);
  const bool code = v.IsCodeBlock(id);
  out += head + (code ? "CodeBlock  " : "frame   ") + flags + "  map " + v.RefText(o.cls) + "  " +
         Plural(o.slots.size(), "slot") + (names ? "" : "  (map chain malformed)") + extra + "\n";
  for (size_t i = 0; i < o.slots.size(); ++i) {
    // SymbolText starts with a quote mark, which substr(1) removes: 'foo becomes foo: and '|a b|
    // becomes |a b|:. Without names the slot number serves as the label.
    std::string label = names ? SymbolText((*names)[i]).substr(1) + ":" : "[" + std::to_string(i) + "]";
    out += indent + label + " " + v.RefSummary(o.slots[i]) + "\n";
  }
  if (!code) return;
  (void)off;
  // Instructions, literals, arg frame and numArgs by position.
  const Value& ins = o.slots[1];
  // IsCodeBlock accepts only frames with at least five slots, so reading slots 1 to 4 by position
  // stays in range here.
  const Value& lits = o.slots[2];
  const Value& af = o.slots[3];
  const Object* literals = nullptr;
  if (lits.IsPointer() && v.obj(lits.target).kind == ObjectKind::Slotted) literals = &v.obj(lits.target);
  std::optional<std::vector<std::string>> localNames;
  if (af.IsPointer()) localNames = v.SlotNames(af.target);
  if (localNames) {
    // An integer word has its low two bits clear and its value above them, so word 8 means 2
    // arguments. A pointer or any other tag counts as 0, and all names are then listed as locals.
    size_t numArgs = o.slots[4].IsPointer() || (o.slots[4].word & 3) ? 0 : static_cast<size_t>(static_cast<int32_t>(o.slots[4].word) >> 2);
    std::string args, locals;
    for (size_t i = 3; i < localNames->size(); ++i) {
      // The first three arg frame slots are skipped. With numArgs 2, slots 3 and 4 are arguments
      // and slots from 5 on are locals.
      std::string& dst = i < 3 + numArgs ? args : locals;
      if (!dst.empty()) dst += ", ";
      dst += (*localNames)[i];
    }
    out += indent + "args (" + args + ")" + (locals.empty() ? "" : "  locals " + locals) + "\n";
  }
  if (!ins.IsPointer() || v.obj(ins.target).kind != ObjectKind::Binary) {
    out += indent + "(instructions are not a binary)\n";
    return;
  }
  const std::vector<uint8_t>& bytes = v.obj(ins.target).bytes;
  std::optional<DebugInfo> debug = ReadDebugInfo(v, id);
  if (debug) out += indent + "source positions in " + debug->file + " (line:column after each offset)\n";
  out += indent + "code, " + Plural(bytes.size(), "byte") + ":\n";
  out += DisassemblyText(v, bytes, literals, localNames ? &*localNames : nullptr, indent + "  ",
                         debug ? &debug->positions : nullptr);
}

}  // namespace

// Prints the directory summary, then the objects in id order, then any bytes after them. It also
// takes a result that has errors, so each part is guarded by what was actually read.
std::string DumpText(const pkgformat::ReadResult& r, const std::string& path) {
  View v(r);
  std::string out;
  out += path + ": " + Plural(r.fileLength, "byte") + "\n";
  std::string sig;
  for (char c : r.signature) sig += (c >= 0x20 && c < 0x7F) ? c : '?';
  out += "  signature       \"" + sig + "\"\n";
  // A file shorter than the directory header has no full set of these fields, so they are left out
  // instead of being shown as values from the file.
  if (r.fileLength >= pkgformat::kDirectoryHeaderSize) {
    out += "  size            " + std::to_string(r.sizeField) + "\n";
    out += "  directory size  " + std::to_string(r.directorySize) + "\n";
    out += "  parts           " + std::to_string(r.numParts) + "\n";
    if (!r.package.name.empty()) out += "  name            \"" + r.package.name + "\"\n";
    if (r.directorySize <= r.sizeField)
      out += "  part data       " + std::to_string(r.directorySize) + " to " + std::to_string(r.sizeField) +
             ", " + Plural(v.size(), "object") + "\n";
  }
  if (v.size()) {
    const Object& root = v.obj(0);
    // Object 0 is taken as the root, and its slot 0 as the part frame; the tests cover an empty
    // root or one that has no slots.
    if (root.kind == ObjectKind::Slotted && !root.slots.empty())
      out += "  part frame      " + v.RefSummary(root.slots[0]) + "\n";
  }
  out += "\n";
  for (ObjectId id = 0; id < v.size(); ++id) DumpObject(v, id, out);
  if (!r.package.trailing.empty()) {
    out += "after the objects: " + Plural(r.package.trailing.size(), "byte") + "\n";
    out += HexBytes(r.package.trailing, "         ");
  }
  return out;
}

}  // namespace veldump
