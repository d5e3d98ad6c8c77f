// velasm lexer.
#include "tools/velasm/lexer.h"
#include "tools/pkgformat/pkgformat.h"

#include <cmath>
#include <cstdlib>

namespace velasm {

namespace {

// Turns source text into a flat token list in a single left-to-right pass. Run skips blanks and
// comments, notes where the token starts, and lets Next choose a reader from the first byte; the
// reader consumes the rest and fills in the token. The readers share one cursor, pos_, and its
// line and column, loc_, so each must stop exactly after its own text. The first failure fills the
// LexError and ends the run, while a successful run closes the list with one End token.
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// A '-' counts inside a name but cannot start one, so a-5 is one name while "a -5" is a name and a
// number. Bytes from 0x80 up are not name characters; such text has to be written between bars.
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Returns -1 for anything but a hexadecimal digit, including the '\0' that Peek gives at the end
// of input, so digit loops built on it stop there without a bounds check of their own.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  Lexer(std::string_view src, std::vector<Token>& out, LexError& err)
      : src_(src), out_(out), err_(err) {}

  bool Run() {
    for (;;) {
      SkipSpaceAndComments();
      Token t;
      // Taken after the skipping and before Next, so the position is that of the token's first
      // byte. Errors that concern the token as a whole use it.
      t.loc = loc_;
      if (pos_ >= src_.size()) {
        t.kind = Tok::End;
        out_.push_back(t);
        return true;
      }
      // A token that fails is not appended: the output then holds just the tokens before the
      // error, with no End.
      if (!Next(t)) return false;
      out_.push_back(std::move(t));
    }
  }

 private:
  // Past the end this gives '\0', which a NUL byte in the source would give as well. Where the
  // difference matters, callers compare pos_ with the size.
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }
  // Reads src_[pos_] unchecked, so a byte must remain. Columns count bytes: a tab is one column
  // and a three-byte UTF-8 character is three.
  void Advance() {
    if (src_[pos_] == '\n') {
      ++loc_.line;
      loc_.column = 1;
    } else {
      ++loc_.column;
    }
    ++pos_;
  }
  // Returns false so that a reader can record the error and leave in one statement.
  bool Fail(Loc at, std::string msg) {
    err_.loc = at;
    err_.message = std::move(msg);
    return false;
  }

  void SkipSpaceAndComments() {
    while (pos_ < src_.size()) {
      char c = Peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        // The newline that ends a comment is left for this branch, so that Advance counts the
        // line.
        Advance();
      } else if (c == ';' || (c == '/' && Peek(1) == '/') ||
                 (c == '#' && (Peek(1) == ' ' || Peek(1) == '\t' || Peek(1) == '\n' || Peek(1) == '\r' ||
                               pos_ + 1 == src_.size()))) {
        while (pos_ < src_.size() && Peek() != '\n') Advance();
      } else {
        break;
      }
    }
  }

  std::string ReadIdent() {
    std::string s;
    while (pos_ < src_.size() && IsIdentChar(Peek())) {
      s += Peek();
      Advance();
    }
    return s;
  }

  // |any text| with \| and \\ escapes; the opening bar is current.
  bool ReadBarred(std::string& s) {
    // Kept for the error: an unclosed name is reported at its opening bar, not at the line end
    // where the scan stopped.
    Loc start = loc_;
    Advance();
    for (;;) {
      if (pos_ >= src_.size() || Peek() == '\n') return Fail(start, "unterminated |name|");
      char c = Peek();
      if (c == '|') {
        Advance();
        return true;
      }
      // Steps over the backslash so that the escaped character is copied below and not taken as
      // the closing bar. Before any other character a backslash is ordinary text: |a\b| keeps it.
      if (c == '\\' && (Peek(1) == '|' || Peek(1) == '\\')) Advance();
      s += Peek();
      Advance();
    }
  }

  // One escape after a backslash in a string; the backslash is consumed.
  bool ReadEscape(Loc at, uint32_t& cp) {
    char c = Peek();
    if (pos_ >= src_.size()) return Fail(at, "unterminated escape");
    Advance();
    switch (c) {
      case 'n': cp = '\n'; return true;
      case 't': cp = '\t'; return true;
      case 'r': cp = '\r'; return true;
      case '0': cp = 0; return true;
      case '\\': cp = '\\'; return true;
      case '"': cp = '"'; return true;
      case '\'': cp = '\''; return true;
      case 'u': {
        cp = 0;
        for (int i = 0; i < 4; ++i) {
          int h = HexValue(Peek());
          if (h < 0) return Fail(at, "\\u needs four hexadecimal digits");
          cp = cp * 16 + static_cast<uint32_t>(h);
          Advance();
        }
        return true;
      }
      case 'x': {
        cp = 0;
        for (int i = 0; i < 2; ++i) {
          int h = HexValue(Peek());
          if (h < 0) return Fail(at, "\\x needs two hexadecimal digits");
          cp = cp * 16 + static_cast<uint32_t>(h);
          Advance();
        }
        return true;
      }
      default:
        return Fail(at, std::string("unknown escape \\") + c);
    }
  }

  // One UTF-8 encoded code point from the source (current byte is >= 0x80).
  uint32_t ReadUtf8() {
    uint8_t c = static_cast<uint8_t>(Peek());
    // The high bits of the first byte tell how many bytes follow, and the mask keeps its payload
    // bits. For E2 98 BA two bytes follow: 0x2, then 0x2 << 6 | 0x18 = 0x98, then 0x98 << 6 | 0x3A
    // = 0x263A.
    int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    uint32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : extra == 3 ? (c & 0x07) : c;
    Advance();
    for (int i = 0; i < extra && pos_ < src_.size(); ++i) {
      cp = (cp << 6) | (static_cast<uint8_t>(Peek()) & 0x3F);
      Advance();
    }
    return cp;
  }

  // Fills only the text and leaves the kind to the caller, which lets ReadHex and the n"..." form
  // reuse it. Source bytes are copied unchanged and escapes are appended as UTF-8. A string cannot
  // run over a line end.
  bool ReadString(Token& t) {
    Loc start = loc_;
    Advance();  // opening quote
    for (;;) {
      if (pos_ >= src_.size() || Peek() == '\n') return Fail(start, "unterminated string");
      char c = Peek();
      if (c == '"') {
        Advance();
        return true;
      }
      if (c == '\\') {
        Loc at = loc_;
        Advance();
        uint32_t cp;
        // ReadEscape consumes the escaped character, so the quote in \" never reaches the test for
        // the closing quote.
        if (!ReadEscape(at, cp)) return false;
        pkgformat::AppendUtf8(t.text, cp);
        continue;
      }
      t.text += c;
      Advance();
    }
  }

  bool ReadNumber(Token& t) {
    Loc start = loc_;
    // Set before the minus sign, so the text given to strtod and strtoll carries the sign, and
    // -0.0 keeps its own. The hexadecimal branch applies the sign itself.
    size_t begin = pos_;
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      Advance();
    }
    if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      Advance();
      Advance();
      uint64_t v = 0;
      int digits = 0;
      while (HexValue(Peek()) >= 0) {
        v = v * 16 + static_cast<uint64_t>(HexValue(Peek()));
        // Checked after each digit: v is at most 0xFFFFFFFF before the next one, so v * 16 + 15
        // stays well inside 64 bits.
        if (v > 0xFFFFFFFFull) return Fail(start, "number is too large");
        ++digits;
        Advance();
      }
      if (digits == 0) return Fail(start, "0x needs hexadecimal digits");
      if (IsIdentChar(Peek())) return Fail(loc_, "unexpected character after number");
      t.kind = Tok::Int;
      t.ival = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
      return true;
    }
    bool real = false;
    while (IsDigit(Peek())) Advance();
    // The character after the dot decides. 1.5 is a real, "1." before a blank is too, but in
    // 1.size the number ends at the dot and .size becomes a directive.
    if (Peek() == '.' && IsDigit(Peek(1))) {
      real = true;
      Advance();
      while (IsDigit(Peek())) Advance();
    } else if (Peek() == '.' && !IsIdentChar(Peek(1)) && Peek(1) != '.') {
      real = true;  // "1." as in NewtonScript
      Advance();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      size_t save = pos_;
      Loc saveLoc = loc_;
      Advance();
      if (Peek() == '+' || Peek() == '-') Advance();
      if (IsDigit(Peek())) {
        real = true;
        while (IsDigit(Peek())) Advance();
      } else {
        // An e without exponent digits is given back, position and location together. The check
        // below then rejects it and points at the e itself, so 2e+ is reported at column 2 if it
        // starts the line.
        pos_ = save;
        loc_ = saveLoc;
      }
    }
    if (IsIdentChar(Peek())) return Fail(loc_, "unexpected character after number");
    std::string text(src_.substr(begin, pos_ - begin));
    if (real) {
      t.kind = Tok::Real;
      t.rval = std::strtod(text.c_str(), nullptr);
      return true;
    }
    // Leaves at most 11 digits, so strtoll cannot saturate and the range test below sees the true
    // value: 4294967295 passes and 4294967296 fails.
    if (text.size() > (negative ? 12u : 11u)) return Fail(start, "number is too large");
    t.kind = Tok::Int;
    t.ival = std::strtoll(text.c_str(), nullptr, 10);
    if (t.ival > 0xFFFFFFFFll || t.ival < -0xFFFFFFFFll) return Fail(start, "number is too large");
    return true;
  }

  bool ReadHex(Token& t) {
    Loc start = loc_;
    Advance();  // <
    // High half of a byte waiting for its low half, or -1. Blanks do not clear it, so "D E" still
    // makes 0xDE, but a quoted part or the closing > may come only between whole bytes.
    int pending = -1;
    for (;;) {
      if (pos_ >= src_.size()) return Fail(start, "unterminated <hex bytes>");
      char c = Peek();
      if (c == '>') {
        if (pending >= 0) return Fail(loc_, "odd number of hexadecimal digits");
        Advance();
        t.kind = Tok::Hex;
        return true;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        Advance();
        continue;
      }
      if (c == '"') {
        if (pending >= 0) return Fail(loc_, "odd number of hexadecimal digits");
        Token s;
        if (!ReadString(s)) return false;
        // The characters go in as they are, with no terminator: <DE AD "A"> gives DE AD 41.
        t.bytes.insert(t.bytes.end(), s.text.begin(), s.text.end());
        continue;
      }
      int h = HexValue(c);
      if (h < 0) return Fail(loc_, std::string("unexpected '") + c + "' in <hex bytes>");
      if (pending < 0) {
        pending = h;
      } else {
        t.bytes.push_back(static_cast<uint8_t>(pending * 16 + h));
        pending = -1;
      }
      Advance();
    }
  }

  bool ReadChar(Token& t) {
    Loc start = loc_;
    Advance();  // $
    // A blank cannot follow the $ directly; a space is written $\20, which is 2 * 16 + 0 = 32.
    if (pos_ >= src_.size() || Peek() == '\n' || Peek() == ' ' || Peek() == '\t')
      return Fail(start, "$ needs a character");
    t.kind = Tok::Char;
    if (Peek() == '\\') {
      Advance();
      // $\41: two hexadecimal digits give the code, as in NewtonScript.
      if (HexValue(Peek()) >= 0 && HexValue(Peek(1)) >= 0 && Peek() != 'u') {
        t.ival = HexValue(Peek()) * 16 + HexValue(Peek(1));
        Advance();
        Advance();
        return true;
      }
      uint32_t cp;
      if (!ReadEscape(start, cp)) return false;
      t.ival = cp;
      return true;
    }
    if (static_cast<uint8_t>(Peek()) >= 0x80) {
      t.ival = ReadUtf8();
    } else {
      t.ival = static_cast<uint8_t>(Peek());
      Advance();
    }
    if (t.ival > 0xFFFF) return Fail(start, "character beyond U+FFFF");
    return true;
  }

  // Needs a current byte, and relies on comments having been skipped: a # seen here is not
  // followed by a blank, and a / does not open a // comment.
  bool Next(Token& t) {
    char c = Peek();
    switch (c) {
      case '{': t.kind = Tok::LBrace; Advance(); return true;
      case '}': t.kind = Tok::RBrace; Advance(); return true;
      case '[': t.kind = Tok::LBracket; Advance(); return true;
      case ']': t.kind = Tok::RBracket; Advance(); return true;
      case '(': t.kind = Tok::LParen; Advance(); return true;
      case ')': t.kind = Tok::RParen; Advance(); return true;
      case ',': t.kind = Tok::Comma; Advance(); return true;
      case ':': t.kind = Tok::Colon; Advance(); return true;
      case '=': t.kind = Tok::Equals; Advance(); return true;
      case '"': t.kind = Tok::String; return ReadString(t);
      case '<': return ReadHex(t);
      case '$': return ReadChar(t);
      case '|':
        t.kind = Tok::Ident;
        t.quoted = true;
        return ReadBarred(t.text);
      case '\'':
        Advance();
        t.kind = Tok::Symbol;
        if (Peek() == '|') return ReadBarred(t.text);
        if (!IsIdentStart(Peek())) return Fail(t.loc, "' needs a symbol name");
        t.text = ReadIdent();
        return true;
      case '#': {
        Advance();
        Token n;
        if (!IsDigit(Peek()) && Peek() != '-') return Fail(t.loc, "# needs a number");
        if (!ReadNumber(n)) return false;
        if (n.kind != Tok::Int) return Fail(t.loc, "# needs an integer");
        // ReadNumber already limits the top to 0xFFFFFFFF, so only the lower end is left to test.
        // #-1 and #0xFFFFFFFF are both accepted.
        if (n.ival < -0x80000000ll) return Fail(t.loc, "raw word does not fit in 32 bits");
        t.kind = Tok::Raw;
        t.ival = n.ival;
        return true;
      }
      case '@':
        Advance();
        if (IsDigit(Peek())) {
          Token n;
          if (!ReadNumber(n)) return false;
          if (n.kind != Tok::Int || n.ival < 0 || n.ival >= (1 << 30))
            return Fail(t.loc, "magic pointer index must be an integer from 0 to 2^30-1");
          t.kind = Tok::Magic;
          t.ival = n.ival;
          return true;
        }
        if (!IsIdentStart(Peek())) return Fail(t.loc, "@ needs a name or a number");
        t.kind = Tok::Name;
        t.text = ReadIdent();
        return true;
      case '.':
        Advance();
        if (!IsIdentStart(Peek())) return Fail(t.loc, ". needs a directive name");
        t.kind = Tok::Directive;
        t.text = ReadIdent();
        return true;
      default:
        break;
    }
    if (IsDigit(c) || (c == '-' && IsDigit(Peek(1)))) return ReadNumber(t);
    if (IsIdentStart(c)) {
      t.kind = Tok::Ident;
      t.text = ReadIdent();
      // The quote must follow the n directly. With a blank between them, or with a longer name,
      // the result is a name token and then a string token. The location stays at the n.
      if (t.text == "n" && Peek() == '"') {
        Token s;
        if (!ReadString(s)) return false;
        t.kind = Tok::String;
        t.text = std::move(s.text);
        t.unterminated = true;
      }
      return true;
    }
    if (c == '/' && Peek(1) == '*') return Fail(t.loc, "/* comments are not supported; use //");
    // Control and non-ASCII bytes get a message without the byte, since a lone one would not print
    // sensibly.
    if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) >= 0x7F)
      return Fail(t.loc, "unexpected byte in source");
    return Fail(t.loc, std::string("unexpected character '") + c + "'");
  }

  std::string_view src_;
  std::vector<Token>& out_;
  LexError& err_;
  // Moves together with loc_, through Advance or the restore in ReadNumber; changing one alone
  // would make later positions wrong.
  size_t pos_ = 0;
  Loc loc_;
};

}  // namespace

bool Lex(std::string_view src, std::vector<Token>& out, LexError& err) {
  // Tokens from an earlier call are dropped even if this one fails. On success err is left as it
  // was.
  out.clear();
  Lexer lexer(src, out, err);
  return lexer.Run();
}

const char* TokName(Tok t) {
  switch (t) {
    case Tok::End: return "end of file";
    case Tok::Ident: return "name";
    case Tok::Int: return "integer";
    case Tok::Real: return "real";
    case Tok::String: return "string";
    case Tok::Char: return "character";
    case Tok::Symbol: return "symbol";
    case Tok::Hex: return "<bytes>";
    case Tok::Raw: return "raw word";
    case Tok::Magic: return "magic pointer";
    case Tok::Name: return "@name";
    case Tok::Directive: return "directive";
    case Tok::LBrace: return "'{'";
    case Tok::RBrace: return "'}'";
    case Tok::LBracket: return "'['";
    case Tok::RBracket: return "']'";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::Comma: return "','";
    case Tok::Colon: return "':'";
    case Tok::Equals: return "'='";
  }
  // Reached only by a value outside the enumerators, since each of them has its own case.
  return "token";
}

}  // namespace velasm
