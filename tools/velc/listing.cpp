// velc: the listing of compiled functions.
#include "tools/velc/listing.h"

#include <cstdio>

#include "tools/pkgformat/pkgformat.h"

namespace velc {

namespace {

// How push-constant's operand reads as a value.
std::string ConstantText(uint16_t b) {
  // The operand is 16 bits wide but signed, so it is extended before decoding. 0xFFFC becomes -4,
  // whose low two bits are 0, and reads as the integer -1; 0x0014 reads as 5.
  int32_t ref = static_cast<int16_t>(b);
  if ((ref & 3) == 0) return std::to_string(ref >> 2);
  if (ref == 2) return "nil";
  if (ref == 0x1A) return "true";
  // The character code is above the low four bits: 0x416 gives 0x41, shown as $A. The tests here
  // do not overlap, so their order does not affect the result.
  if ((ref & 0xF) == 6) return "$" + std::string(1, static_cast<char>((ref >> 4) & 0x7F));
  if ((ref & 3) == 3) return "@" + std::to_string(ref >> 2);
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%X", static_cast<unsigned>(ref));
  return buf;
}

}  // namespace

std::string FormatListing(const FunctionListing& f) {
  std::string out;
  char buf[256];
  std::snprintf(buf, sizeof buf, "function %s (%s:%u:%u): %d argument%s, stack %d%s\n",
                f.name.c_str(), f.file ? f.file->name.c_str() : "?", f.loc.line, f.loc.column,
                f.numArgs, f.numArgs == 1 ? "" : "s", f.maxDepth, f.closure ? ", closure" : "");
  out += buf;
  // The arguments and locals are numbered from kFirstArgIndex, the same numbering a Local operand
  // uses, so a number in the code can be looked up in this line.
  out += "  arg frame: 0 _nextArgFrame, 1 _parent, 2 _implementor";
  for (size_t i = 0; i < f.slotNames.size(); ++i)
    out += ", " + std::to_string(i + pkgformat::kFirstArgIndex) + " " + f.slotNames[i];
  out += "\n";
  for (size_t i = 0; i < f.literals.size(); ++i) {
    std::snprintf(buf, sizeof buf, "  literal %zu: %s\n", i, f.literals[i].c_str());
    out += buf;
  }
  // The loop goes from one instruction to the next by the decoded length and stops when
  // DecodeInstruction returns false.
  pkgformat::Instruction ins;
  uint32_t pc = 0;
  size_t nextPos = 0;
  std::string where;
  while (pkgformat::DecodeInstruction(f.code, pc, ins)) {
    // With positions, each instruction's line:column stands after its offset.
    while (nextPos < f.positions.size() && f.positions[nextPos].pc <= pc) {
      // A position holds for the instructions after it until another takes over, which is why
      // where lives outside the loop. This relies on the positions being in order of pc. A line of
      // 0 is shown as "-".
      const pkgformat::SourcePosition& p = f.positions[nextPos++];
      where = p.line ? std::to_string(p.line) + ":" + std::to_string(p.column) : "-";
    }
    // An opcode that has no description is printed as "?" without operand, and the listing goes on
    // after it.
    const pkgformat::OpcodeInfo* info = pkgformat::Describe(ins.opcode, ins.b);
    std::string text = info ? info->mnemonic : "?";
    std::string note;
    if (info) {
      switch (info->operand) {
        case pkgformat::Operand::None: break;
        case pkgformat::Operand::Literal:
          text += " " + std::to_string(ins.b);
          // The number is printed in any case; the literal's text is added only if the index is
          // within the table.
          if (ins.b < f.literals.size()) note = f.literals[ins.b];
          break;
        case pkgformat::Operand::Constant:
          text += " " + std::to_string(ins.b);
          note = ConstantText(ins.b);
          break;
        case pkgformat::Operand::Local:
          text += " " + std::to_string(ins.b);
          // The lower bound is tested first, because the subtraction would otherwise give a wrong
          // index for the slots before the first argument.
          if (ins.b >= pkgformat::kFirstArgIndex && size_t(ins.b - pkgformat::kFirstArgIndex) < f.slotNames.size())
            note = f.slotNames[ins.b - pkgformat::kFirstArgIndex];
          break;
        case pkgformat::Operand::Primitive:
          text += " " + std::to_string(ins.b);
          if (const char* name = pkgformat::FreqFuncName(ins.b)) note = name;
          break;
        case pkgformat::Operand::Target: {
          // Targets are printed as four hexadecimal digits, like the offsets at the start of the
          // lines, so a jump can be followed by searching for its number.
          std::snprintf(buf, sizeof buf, " %04X", ins.b);
          text += buf;
          break;
        }
        default:
          text += " " + std::to_string(ins.b);
          break;
      }
    }
    std::snprintf(buf, sizeof buf, "  %04X  ", pc);
    out += buf;
    // The column is left out for the whole function when it has no positions, so a listing without
    // debug information stays narrow.
    if (!f.positions.empty()) {
      std::snprintf(buf, sizeof buf, "%-9s ", where.c_str());
      out += buf;
    }
    if (note.empty())
      std::snprintf(buf, sizeof buf, "%s\n", text.c_str());
    else
      std::snprintf(buf, sizeof buf, "%-28s; %s\n", text.c_str(), note.c_str());
    out += buf;
    pc += ins.length;
  }
  return out;
}

}  // namespace velc
