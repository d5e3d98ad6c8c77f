// velc: the lexer. Reserved words are recognised ignoring case, as names
// are; a name written |like this| is never a reserved word.
#include "tools/velc/lexer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velc {

namespace {

// Scans one source text held in memory and hands back a token on request. Next wraps NextToken,
// which skips blanks and comments, looks at the first byte and either builds the token itself or
// passes a half-filled one to a Lex method to complete. They all share the position, line and
// column, which move together through Advance. An error goes to the diagnostics and moves the
// position to the end of the text, so later calls give Tok::End. Callers thus need to test the
// diagnostics to tell a failure from a real end.
struct Keyword {
  const char* text;
  Tok kind;
};

// The table is read in both directions: LexIdentifier looks up a spelling, and TokenDescription
// looks up a kind. The spellings must be in lower case, because EqualsIgnoringCase lowers only the
// source text.
constexpr Keyword kKeywords[] = {
    {"and", Tok::And},         {"begin", Tok::Begin},       {"break", Tok::Break},
    {"by", Tok::By},           {"call", Tok::Call},         {"collect", Tok::Collect},
    {"constant", Tok::Constant}, {"deeply", Tok::Deeply},   {"div", Tok::Div},
    {"do", Tok::Do},           {"else", Tok::Else},         {"end", Tok::EndKw},
    {"exists", Tok::Exists},   {"for", Tok::For},           {"foreach", Tok::Foreach},
    {"func", Tok::Func},       {"global", Tok::Global},     {"if", Tok::If},
    {"in", Tok::In},           {"inherited", Tok::Inherited}, {"local", Tok::Local},
    {"loop", Tok::Loop},       {"mod", Tok::Mod},           {"native", Tok::Native},
    {"nil", Tok::Nil},         {"not", Tok::Not},           {"onexception", Tok::Onexception},
    {"or", Tok::Or},           {"repeat", Tok::Repeat},     {"return", Tok::Return},
    {"self", Tok::Self},       {"then", Tok::Then},         {"to", Tok::To},
    {"true", Tok::True},       {"try", Tok::Try},           {"until", Tok::Until},
    {"while", Tok::While},     {"with", Tok::With},
};

// Peek's result is passed here directly. It is a byte from 0 to 255 or -1 at the end, and -1 fails
// both tests, so loops over a name stop at the end of the text.
bool IsIdentStart(int c) { return std::isalpha(c) || c == '_'; }
bool IsIdentChar(int c) { return std::isalnum(c) || c == '_'; }

// Only a is lowered, so b must already be in lower case. With b "end", the texts "End" and "END"
// match, and "ends" is refused by its length before any character is compared.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// The -1 result also covers the -1 that Peek gives at the end, so a loop that runs while the value
// is not negative needs no separate end test.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Code points from 0x10000 up become a surrogate pair. For 0x1F600 the remainder is 0xF600, whose
// high part 0x3D gives 0xD83D and whose low ten bits 0x200 give 0xDE00. Smaller values are stored
// as one unit.
void AppendUtf16(std::u16string& out, int32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

// The parser cuts the first and last character off the description of a reserved word to get the
// bare word, so those descriptions must stay the word inside one pair of quotes.
std::string TokenDescription(Tok kind) {
  switch (kind) {
    case Tok::End: return "the end of the file";
    case Tok::Ident: return "a name";
    case Tok::Int: return "an integer";
    case Tok::Real: return "a real number";
    case Tok::Char: return "a character";
    case Tok::String: return "a string";
    case Tok::Symbol: return "a symbol";
    case Tok::Magic: return "a magic pointer";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::LBrace: return "'{'";
    case Tok::RBrace: return "'}'";
    case Tok::Comma: return "','";
    case Tok::Semicolon: return "';'";
    case Tok::Colon: return "':'";
    case Tok::ColonQuestion: return "':?'";
    case Tok::Dot: return "'.'";
    case Tok::Assign: return "':='";
    case Tok::Quote: return "a quote";
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Star: return "'*'";
    case Tok::Slash: return "'/'";
    case Tok::Amp: return "'&'";
    case Tok::AmpAmp: return "'&&'";
    case Tok::Equal: return "'='";
    case Tok::NotEqual: return "'<>'";
    case Tok::Less: return "'<'";
    case Tok::Greater: return "'>'";
    case Tok::LessEqual: return "'<='";
    case Tok::GreaterEqual: return "'>='";
    case Tok::ShiftLeft: return "'<<'";
    case Tok::ShiftRight: return "'>>'";
    default: break;
  }
  // Reserved words have no case of their own above; their text comes from the keyword table, so a
  // new one needs only its table entry to be named in messages.
  for (const Keyword& k : kKeywords)
    if (k.kind == kind) return std::string("'") + k.text + "'";
  return "a token";
}

Lexer::Lexer(const SourceFile& file, Diagnostics& diag) : file_(file), diag_(diag) {}

// Bytes are widened through unsigned char, so 0xE9 gives 233 and cannot be confused with the -1
// that marks the end.
int Lexer::Peek(size_t ahead) const {
  size_t p = pos_ + ahead;
  return p < file_.text.size() ? static_cast<unsigned char>(file_.text[p]) : -1;
}

// This is the step that keeps position, line and column in agreement; changing pos_ directly is
// done only to jump to the end. Columns count characters, not bytes: for the two bytes C3 A9 the
// first adds one and the second, of the form 10xxxxxx, adds nothing. At the end of the text the
// call does nothing.
void Lexer::Advance() {
  if (pos_ >= file_.text.size()) return;
  unsigned char c = static_cast<unsigned char>(file_.text[pos_++]);
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else if ((c & 0xC0) != 0x80) {
    ++column_;
  }
  // Continuation bytes of UTF-8 belong to the character already counted.
}

// Moving to the end makes Peek return -1 from here on, so loops in progress stop and NextToken has
// nothing more to read. Callers still have to return after it.
void Lexer::Fail(Loc loc, std::string message) {
  diag_.Error(&file_, loc, std::move(message));
  pos_ = file_.text.size();
}

// Returns true if anything was skipped.
bool Lexer::SkipSpaceAndComments() {
  // The loop goes on until neither a blank nor a comment is found, so any mix of them is skipped
  // in one call. A line comment stops before its newline, which the next round takes as a blank.
  bool skipped = false;
  for (;;) {
    int c = Peek();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      Advance();
      skipped = true;
    } else if (c == '/' && Peek(1) == '/') {
      while (Peek() != -1 && Peek() != '\n') Advance();
      skipped = true;
    } else if (c == '/' && Peek(1) == '*') {
      Loc start = Here();
      Advance();
      Advance();
      while (!(Peek() == '*' && Peek(1) == '/')) {
        if (Peek() == -1) {
          diag_.Error(&file_, start, "unterminated comment", true);
          pos_ = file_.text.size();
          return true;
        }
        Advance();
      }
      Advance();
      Advance();
      skipped = true;
    } else {
      return skipped;
    }
  }
}

// The end of the file is reported just after the last token, on a line
// that shows something, rather than on the empty line after it.
Token Lexer::Next() {
  // The end of each real token is remembered here, after NextToken has moved past it. An empty
  // file, or one with only comments, has no such place, so its End token keeps the location
  // NextToken gave it.
  Token t = NextToken();
  if (t.kind == Tok::End) {
    if (anyToken_) t.loc = prevEnd_;
  } else {
    anyToken_ = true;
    prevEnd_ = Here();
  }
  return t;
}

Token Lexer::NextToken() {
  // A fresh token has kind End, which is why returning it unchanged at the end of the text, or
  // after an error, is enough.
  Token t;
  t.spaceBefore = SkipSpaceAndComments();
  // The location is taken after the blanks are skipped, so it names the first character of the
  // token. The Lex methods receive it inside t and report many of their errors there.
  t.loc = Here();
  if (diag_.failed()) return t;
  int c = Peek();
  if (c == -1) return t;
  if (std::isdigit(c)) return LexNumber(t);
  if (IsIdentStart(c)) return LexIdentifier(t);
  // Takes n characters and returns a copy of t with the given kind. The location was set before,
  // so it still points at the first of them.
  auto single = [&](Tok k, int n = 1) {
    for (int i = 0; i < n; ++i) Advance();
    t.kind = k;
    return t;
  };
  switch (c) {
    case '|': {
      std::string name;
      // LexQuotedName has already reported the error when it returns false; the empty token is an
      // End token.
      if (!LexQuotedName(name)) return Token{};
      t.kind = Tok::Ident;
      // The parser tests this mark so that |onremove| at the top level stays an ordinary name. The
      // text has no bars, so the spelling alone could not tell the two apart.
      t.quotedName = true;
      t.text = std::move(name);
      return t;
    }
    case '$': return LexCharacter(t);
    case '"': return LexString(t);
    case '\'': {
      Advance();
      if (IsIdentStart(Peek())) {
        // The kind LexIdentifier finds is dropped and only the text is used, so 'if is the symbol
        // "if" and not a reserved word.
        Token id = LexIdentifier(t);
        t.kind = Tok::Symbol;
        t.text = id.text;
        return t;
      }
      if (Peek() == '|') {
        std::string name;
        if (!LexQuotedName(name)) return Token{};
        t.kind = Tok::Symbol;
        t.text = std::move(name);
        return t;
      }
      // A quote before anything but a name, as in '[1, 2] or '{a: 1}, is a token of its own, and
      // the parser reads the constant after it.
      t.kind = Tok::Quote;
      return t;
    }
    case '@': {
      Advance();
      if (!std::isdigit(Peek())) {
        Fail(t.loc, "expected digits after '@'");
        return Token{};
      }
      // The limit is tested after each digit, so v is at most 1073741823 before the next
      // multiplication and a long run of digits cannot overflow.
      int64_t v = 0;
      while (std::isdigit(Peek())) {
        v = v * 10 + (Peek() - '0');
        if (v > 0x3FFFFFFF) {
          Fail(t.loc, "magic pointer number is too large");
          return Token{};
        }
        Advance();
      }
      t.kind = Tok::Magic;
      t.intValue = v;
      return t;
    }
    case '(': return single(Tok::LParen);
    case ')': return single(Tok::RParen);
    case '[': return single(Tok::LBracket);
    case ']': return single(Tok::RBracket);
    case '{': return single(Tok::LBrace);
    case '}': return single(Tok::RBrace);
    case ',': return single(Tok::Comma);
    case ';': return single(Tok::Semicolon);
    case '.': return single(Tok::Dot);
    case '+': return single(Tok::Plus);
    case '-': return single(Tok::Minus);
    case '*': return single(Tok::Star);
    case '/': return single(Tok::Slash);
    case '=': return single(Tok::Equal);
    // Operators of two characters are tried before those of one. Otherwise ":=" would be read as a
    // colon and an equals sign.
    case ':':
      if (Peek(1) == '=') return single(Tok::Assign, 2);
      if (Peek(1) == '?') return single(Tok::ColonQuestion, 2);
      return single(Tok::Colon);
    case '&':
      if (Peek(1) == '&') return single(Tok::AmpAmp, 2);
      return single(Tok::Amp);
    case '<':
      if (Peek(1) == '>') return single(Tok::NotEqual, 2);
      if (Peek(1) == '=') return single(Tok::LessEqual, 2);
      if (Peek(1) == '<') return single(Tok::ShiftLeft, 2);
      return single(Tok::Less);
    case '>':
      if (Peek(1) == '=') return single(Tok::GreaterEqual, 2);
      if (Peek(1) == '>') return single(Tok::ShiftRight, 2);
      return single(Tok::Greater);
    default: break;
  }
  // A byte from 0x80 up is only part of a UTF-8 character, so the message does not show it.
  // Control characters are given by code, since printing them would show nothing useful.
  if (c >= 0x80) {
    Fail(t.loc, "unexpected character outside a string");
  } else if (std::isprint(c)) {
    Fail(t.loc, std::string("unexpected character '") + static_cast<char>(c) + "'");
  } else {
    char buf[48];
    std::snprintf(buf, sizeof buf, "unexpected character (code %d)", c);
    Fail(t.loc, buf);
  }
  return Token{};
}

Token Lexer::LexNumber(Token t) {
  // The raw text is cut out later from this position, after the scan has decided between an
  // integer and a real.
  size_t start = pos_;
  if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
    Advance();
    Advance();
    if (HexValue(Peek()) < 0) {
      Fail(t.loc, "expected hexadecimal digits after '0x'");
      return Token{};
    }
    // The value is capped at 2 to the 40th after each digit, so the multiplication by 16 stays
    // within 64 bits. A capped value is still far above the parser's integer limit and is refused
    // there.
    int64_t v = 0;
    while (HexValue(Peek()) >= 0) {
      v = v * 16 + HexValue(Peek());
      if (v > (int64_t(1) << 40)) v = int64_t(1) << 40;  // out of range either way
      Advance();
    }
    if (IsIdentChar(Peek())) {
      Fail(Here(), "unexpected character in a number");
      return Token{};
    }
    t.kind = Tok::Int;
    t.intValue = v;
    return t;
  }
  while (std::isdigit(Peek())) Advance();
  bool real = false;
  // "1." is a real; "1.x" is not (a number has no slots, but the error
  // is the parser's to give).
  if (Peek() == '.' && !IsIdentStart(Peek(1)) ) {
    real = true;
    Advance();
    while (std::isdigit(Peek())) Advance();
  } else if (Peek() == '.' && (Peek(1) == 'e' || Peek(1) == 'E') &&
             (std::isdigit(Peek(2)) || ((Peek(2) == '+' || Peek(2) == '-') && std::isdigit(Peek(3))))) {
    // This covers "1.e5", which the branch above leaves because 'e' can start a name. Digits must
    // follow, with or without a sign, so "1.e" stays the integer 1, a dot and the name e.
    real = true;
    Advance();
  }
  // The exponent is taken only if a digit really follows. In "2e" the letter is left in place and
  // then refused as an unexpected character in the number.
  if ((Peek() == 'e' || Peek() == 'E') &&
      (std::isdigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && std::isdigit(Peek(2))))) {
    real = true;
    Advance();
    if (Peek() == '+' || Peek() == '-') Advance();
    while (std::isdigit(Peek())) Advance();
  }
  // Without this test "12ab" would become the integer 12 and the name ab, and the error would turn
  // up later and less clearly.
  if (IsIdentChar(Peek())) {
    Fail(Here(), "unexpected character in a number");
    return Token{};
  }
  std::string text = file_.text.substr(start, pos_ - start);
  if (real) {
    t.kind = Tok::Real;
    t.realValue = std::strtod(text.c_str(), nullptr);
    return t;
  }
  // Here the text holds only decimal digits, since a dot or an exponent would have set real. The
  // cap works as it does for hexadecimal digits.
  int64_t v = 0;
  for (char ch : text) {
    v = v * 10 + (ch - '0');
    if (v > (int64_t(1) << 40)) v = int64_t(1) << 40;
  }
  t.kind = Tok::Int;
  t.intValue = v;
  return t;
}

Token Lexer::LexIdentifier(Token t) {
  size_t start = pos_;
  while (IsIdentChar(Peek())) Advance();
  // The spelling is kept as written even for a reserved word. The parser relies on it when such a
  // word stands for a symbol in a quoted constant.
  t.text = file_.text.substr(start, pos_ - start);
  t.kind = Tok::Ident;
  for (const Keyword& k : kKeywords) {
    if (EqualsIgnoringCase(t.text, k.text)) {
      t.kind = k.kind;
      break;
    }
  }
  return t;
}

// |any text| with \| and \\ inside. Names are bytes: they are stored as
// they are written.
bool Lexer::LexQuotedName(std::string& out) {
  // The caller must be at the opening bar. On success the position is just after the closing one;
  // on failure the error has been reported and out may hold part of the name.
  Loc start = Here();
  Advance();  // |
  for (;;) {
    int c = Peek();
    if (c == -1 || c == '\n') {
      Fail(start, "unterminated |name|");
      return false;
    }
    if (c == '|') {
      Advance();
      break;
    }
    // A backslash is an escape only before a bar or another backslash, so |a\|b| gives a|b. Before
    // any other character it is an ordinary part of the name.
    if (c == '\\' && (Peek(1) == '|' || Peek(1) == '\\')) {
      Advance();
      c = Peek();
    }
    out.push_back(static_cast<char>(c));
    Advance();
  }
  if (out.empty()) {
    Fail(start, "empty |name|");
    return false;
  }
  // The size counts bytes, so a name with characters beyond ASCII reaches the limit with fewer of
  // them.
  if (out.size() > 254) {
    Fail(start, "name is longer than 254 characters");
    return false;
  }
  return true;
}

// Does not report errors itself; on -1 the caller must call Fail, with wording that fits a
// character or a string. Bytes may have been taken by then. Callers check for the end of the text
// first.
int32_t Lexer::ReadUtf8() {
  int c = Peek();
  if (c < 0x80) {
    Advance();
    return c;
  }
  int extra;
  int32_t cp;
  // The first byte tells how many more follow and holds the top bits. For E2 98 BA, cp starts at
  // 2, becomes 0x98 and ends as 0x263A. A continuation byte standing first matches none of the
  // forms and gives -1.
  if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
  else return -1;
  Advance();
  for (int i = 0; i < extra; ++i) {
    int d = Peek();
    if (d < 0 || (d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
    Advance();
  }
  // Three further bytes can carry values up to 0x1FFFFF, which is more than Unicode has, so the
  // range is tested after decoding.
  if (cp > 0x10FFFF) return -1;
  return cp;
}

// Takes exactly count digits and leaves any that follow. The result cannot be negative for the
// counts used here, 2 and 4, so -1 is free to mean that the error was reported at the given place.
int Lexer::HexDigits(int count, Loc at) {
  int v = 0;
  for (int i = 0; i < count; ++i) {
    int h = HexValue(Peek());
    if (h < 0) {
      Fail(at, count == 4 ? "expected four hexadecimal digits after \\u"
                          : "unknown escape in a character");
      return -1;
    }
    v = v * 16 + h;
    Advance();
  }
  return v;
}

// $a, $\n, $\t, $\\, $\", $\u263A, $\41 (two hexadecimal digits).
Token Lexer::LexCharacter(Token t) {
  Advance();  // $
  int c = Peek();
  if (c == -1 || c == '\n' || c == '\r') {
    Fail(t.loc, "expected a character after '$'");
    return Token{};
  }
  int32_t code;
  if (c == '\\') {
    Loc esc = Here();
    Advance();
    int e = Peek();
    // Both \n and \r give code 13, here and in LexString, so the two spellings are equal in the
    // compiled value.
    if (e == 'n') { code = 13; Advance(); }
    else if (e == 'r') { code = 13; Advance(); }
    else if (e == 't') { code = 9; Advance(); }
    else if (e == '\\') { code = '\\'; Advance(); }
    else if (e == '"') { code = '"'; Advance(); }
    else if (e == '\'') { code = '\''; Advance(); }
    else if (e == 'u') {
      Advance();
      code = HexDigits(4, esc);
      if (code < 0) return Token{};
    } else if (HexValue(e) >= 0 && HexValue(Peek(1)) >= 0) {
      code = HexDigits(2, esc);
    } else {
      Fail(esc, "unknown escape in a character");
      return Token{};
    }
  } else {
    code = ReadUtf8();
    if (code < 0) {
      Fail(t.loc, "malformed UTF-8 in a character");
      return Token{};
    }
    // A string can hold a larger code point as two units, but a character token is a single 16-bit
    // code.
    if (code > 0xFFFF) {
      Fail(t.loc, "a character must fit in 16 bits");
      return Token{};
    }
  }
  t.kind = Tok::Char;
  t.intValue = code;
  return t;
}

// "text" with \n \t \\ \" and \u, which switches to groups of four
// hexadecimal digits until the next \u.
Token Lexer::LexString(Token t) {
  Advance();  // "
  std::u16string out;
  bool hexMode = false;
  for (;;) {
    int c = Peek();
    // This test stands before the hexadecimal one so that a string left open is reported as such
    // in both modes. A string cannot run over the end of a line.
    if (c == -1 || c == '\n') {
      Fail(t.loc, "unterminated string");
      return Token{};
    }
    if (hexMode) {
      if (c == '\\' && Peek(1) == 'u') {
        Advance();
        Advance();
        hexMode = false;
        continue;
      }
      Loc at = Here();
      int v = HexDigits(4, at);
      if (v < 0) return Token{};
      // Groups are stored as 16-bit units without passing through AppendUtf16, so a code point
      // above 0xFFFF is written as two groups, one for each surrogate.
      out.push_back(static_cast<char16_t>(v));
      continue;
    }
    if (c == '"') {
      Advance();
      break;
    }
    if (c == '\\') {
      Loc esc = Here();
      Advance();
      int e = Peek();
      switch (e) {
        case 'n': out.push_back(13); Advance(); break;
        case 'r': out.push_back(13); Advance(); break;
        case 't': out.push_back(9); Advance(); break;
        case '\\': out.push_back('\\'); Advance(); break;
        case '"': out.push_back('"'); Advance(); break;
        case '\'': out.push_back('\''); Advance(); break;
        case 'u': Advance(); hexMode = true; break;
        default:
          Fail(esc, "unknown escape in a string");
          return Token{};
      }
      continue;
    }
    // The place is taken before reading, because ReadUtf8 may stop in the middle of a malformed
    // character.
    Loc at = Here();
    int32_t cp = ReadUtf8();
    if (cp < 0) {
      Fail(at, "malformed UTF-8 in a string");
      return Token{};
    }
    AppendUtf16(out, cp);
  }
  t.kind = Tok::String;
  t.text16 = std::move(out);
  return t;
}

}  // namespace velc
