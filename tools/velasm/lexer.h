// velasm lexer: turns assembler source into tokens with line and column.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velasm {

struct Loc {
  int line = 1;
  int column = 1;
};

enum class Tok : uint8_t {
  End,
  Ident,      // name, mnemonic or keyword; '-' allowed inside; |any text| sets quoted
  Int,        // 42, -7, 0x2A
  Real,       // 1.5, -0.0, 2e10
  String,     // "text" (unterminated: n"text", no final 0 in the package)
  Char,       // $a, $\n, $\u263A, $\41
  Symbol,     // 'name, '|odd name|
  Hex,        // <DE AD "ascii">: raw bytes
  Raw,        // #0x55552, #7: a raw 32-bit word or raw operand
  Magic,      // @123: magic pointer
  Name,       // @name: a named object
  Directive,  // .size and friends
  LBrace, RBrace, LBracket, RBracket, LParen, RParen, Comma, Colon, Equals,
};

struct Token {
  Tok kind = Tok::End;
  Loc loc;
  std::string text;          // Ident, Symbol, Name, Directive: the name; String: UTF-8
  int64_t ival = 0;          // Int, Char, Raw, Magic
  double rval = 0;           // Real
  bool unterminated = false; // String
  bool quoted = false;       // Ident written as |...|
  std::vector<uint8_t> bytes;  // Hex
};

struct LexError {
  Loc loc;
  std::string message;
};

// Tokenizes `src`. Comments run from ';', "//" or '#' and a blank to the
// end of the line ('#' followed by a number is a raw word).
// Returns false with the first error.
bool Lex(std::string_view src, std::vector<Token>& out, LexError& err);

const char* TokName(Tok t);

}  // namespace velasm
