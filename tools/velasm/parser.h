// velasm parser and lowering entry points.
#pragma once
#include <string>
#include <vector>

#include "tools/velasm/ast.h"
#include "tools/velasm/lexer.h"

namespace pkgformat {
struct Package;
}

namespace velasm {

struct ParseError {
  Loc loc;
  std::string message;
};

// Tokens (ending with Tok::End) to a syntax tree; false with the first error.
bool Parse(const std::vector<Token>& tokens, File& file, ParseError& err);

// The syntax tree to a package; false with the first error.
bool Lower(const File& file, pkgformat::Package& pkg, ParseError& err);

}  // namespace velasm

namespace velasm {

// Lexes, parses and lowers `source`: the whole assembler in one call.
bool AssembleSource(std::string_view source, pkgformat::Package& pkg, ParseError& err);

}  // namespace velasm
