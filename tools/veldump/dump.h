// veldump: package files shown to a person, or written back as velasm text.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/pkgformat/pkgformat.h"

namespace veldump {

// One disassembled instruction.
struct Line {
  uint32_t pc = 0;
  uint32_t length = 1;
  pkgformat::Instruction insn;
  bool truncated = false;      // a long form cut off by the end of the code
  const pkgformat::OpcodeInfo* info = nullptr;  // nullptr: invalid instruction
};

// Decodes every instruction of `code`; a cut-off long form ends the list.
std::vector<Line> Disassemble(std::span<const uint8_t> code);

// The human-readable dump of a package read by pkgformat::Read: header,
// every object with offset, flags, class and contents, frames with slot
// names, CodeBlocks disassembled. `path` names the file in the heading.
std::string DumpText(const pkgformat::ReadResult& r, const std::string& path);

// velasm source that assembles to an equivalent package: the same objects
// in the same order, the same bytes when the directory is one that
// pkgformat::Write lays out. Empty when the file could not be parsed far
// enough to hold any object.
std::string DumpAsm(const pkgformat::ReadResult& r, const std::string& path);

// Problems as lines "path:offset: error: message" / "...: warning: ...".
std::string FormatProblems(const pkgformat::ReadResult& r, const std::string& path);

}  // namespace veldump
