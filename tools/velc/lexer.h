// velc: the lexer. Turns NewtonScript source text into tokens, one at a
// time, on demand; the parser keeps a small lookahead.
#pragma once
#include <cstdint>
#include <string>

#include "tools/velc/source.h"

namespace velc {

enum class Tok : uint8_t {
  End,
  Ident,    // text: the name as spelt (a |quoted| name without its bars)
  Int,      // intValue (not yet range-checked: the parser knows about minus)
  Real,     // realValue
  Char,     // intValue: the character code
  String,   // text16: the characters
  Symbol,   // 'name: text
  Magic,    // @123: intValue
  // Punctuation.
  LParen, RParen, LBracket, RBracket, LBrace, RBrace, Comma, Semicolon,
  Colon, ColonQuestion, Dot, Assign, Quote,
  Plus, Minus, Star, Slash, Amp, AmpAmp,
  Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, ShiftLeft, ShiftRight,
  // Reserved words.
  And, Begin, Break, By, Call, Collect, Constant, Deeply, Div, Do, Else, EndKw,
  Exists, For, Foreach, Func, Global, If, In, Inherited, Local, Loop, Mod, Native,
  Nil, Not, Onexception, Or, Repeat, Return, Self, Then, To, True, Try, Until,
  While, With,
};

// How a token is named in messages: "'then'", "a name", "the end of the file".
std::string TokenDescription(Tok kind);

struct Token {
  Tok kind = Tok::End;
  Loc loc;
  bool spaceBefore = false;  // whitespace or a comment right before it
  bool quotedName = false;   // an identifier written |like this|
  std::string text;
  std::u16string text16;
  int64_t intValue = 0;
  double realValue = 0;
};

class Lexer {
 public:
  Lexer(const SourceFile& file, Diagnostics& diag);

  // The next token. After an error, End for ever.
  Token Next();

 private:
  Token NextToken();
  int Peek(size_t ahead = 0) const;
  void Advance();
  Loc Here() const { return {line_, column_, static_cast<uint32_t>(pos_)}; }
  void Fail(Loc loc, std::string message);
  bool SkipSpaceAndComments();
  Token LexNumber(Token t);
  Token LexIdentifier(Token t);
  bool LexQuotedName(std::string& out);
  Token LexCharacter(Token t);
  Token LexString(Token t);
  // Reads one UTF-8 encoded character at the position; -1 if malformed.
  int32_t ReadUtf8();
  int HexDigits(int count, Loc at);

  const SourceFile& file_;
  Diagnostics& diag_;
  size_t pos_ = 0;
  Loc prevEnd_;  // just after the last token, where the end of the file is reported
  bool anyToken_ = false;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
};

}  // namespace velc
