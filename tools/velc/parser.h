// velc: the parser. Recursive descent, one function per precedence level
// of the language's operator table; builds the syntax tree of ast.h.
//
// Nesting is bounded (kMaxNesting levels of parentheses, blocks and prefix
// operators, kMaxHeight for a whole subtree) so that neither the parser
// nor the later passes, which recurse over the tree, can run out of
// machine stack on any input.
#pragma once
#include <deque>

#include "tools/velc/ast.h"
#include "tools/velc/lexer.h"

namespace velc {

constexpr int kMaxNesting = 200;
constexpr uint32_t kMaxHeight = 1000;

enum class SourceKind : uint8_t { Script, Prelude, SessionInput };

// Parses `file` into `program`. A script source gets an install function
// taking (partFrame, removeFrame) and, for a top-level `onremove e`, a
// remove function taking (removeFrame). A prelude source gets an install
// function with no parameters and may not have a remove script; so does
// an input of a session, whose install function is of kind Session.
bool ParseProgram(const SourceFile& file, SourceKind kind, Program& program, Diagnostics& diag);

}  // namespace velc
