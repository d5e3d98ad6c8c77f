// velasm parser: tokens to the syntax tree of ast.h. The grammar is in
// docs/velasm.md; this file follows it production by production.
#include "tools/velasm/parser.h"

#include "tools/pkgformat/pkgformat.h"

namespace velasm {

namespace {

using pkgformat::Operand;

// Tells ParseOperand whether a bare word starts a value or is a symbol name. The list has to match
// the words ParseKeywordForm accepts: one missing here would be taken as a symbol operand.
bool IsKeyword(const std::string& s) {
  static const char* const kWords[] = {"nil", "true", "array", "frame", "map", "binary",
                                       "raw", "func", "code"};
  for (const char* w : kWords)
    if (s == w) return true;
  return false;
}

// Recursive descent over the token vector, with one token of lookahead. A production starts with
// the cursor on its first token and, on success, leaves it just past its last. On failure it
// returns false at once with err_ filled in, and callers pass that straight up. ParseUInt16 and
// ParseIntegerWord only check the token they are given; the caller advances.
class Parser {
 public:
  // Both arguments are kept by reference and must outlive the parser. The vector must not be
  // empty, since Cur indexes it without a check.
  Parser(const std::vector<Token>& toks, ParseError& err) : t_(toks), err_(err) {}

  // Statements keep their source order. The root is stored among them and found again through
  // rootIndex.
  bool ParseFile(File& file) {
    while (Cur().kind != Tok::End) {
      const Token& tok = Cur();
      if (tok.kind == Tok::Directive) {
        if (!ParseDirective(file)) return false;
        continue;
      }
      // A quoted identifier is never a keyword, so only the unquoted words open a root.
      if (tok.kind == Tok::Ident && !tok.quoted &&
          (tok.text == "part" || tok.text == "form" || tok.text == "root")) {
        if (file.rootIndex >= 0)
          return Fail(tok.loc, "a package has one root: part, form or root was given before at " +
                                   std::to_string(file.rootLoc.line) + ":" +
                                   std::to_string(file.rootLoc.column));
        file.rootKind = tok.text == "part" ? RootKind::Part
                        : tok.text == "form" ? RootKind::Form : RootKind::Root;
        file.rootLoc = tok.loc;
        Advance();
        NodePtr v;
        if (!ParseValue(v)) return false;
        // Taken before the push, so it is the position the root is about to get: after two @name
        // definitions it is 2.
        file.rootIndex = static_cast<int>(file.statements.size());
        file.statements.push_back(std::move(v));
        continue;
      }
      // The cursor stays on the name, because ParsePrimary consumes the name and '=' itself and
      // builds the Define node. A name without '=' is an error at this level.
      if (tok.kind == Tok::Name && Peek(1).kind == Tok::Equals) {
        NodePtr v;
        if (!ParseValue(v)) return false;
        file.statements.push_back(std::move(v));
        continue;
      }
      return Fail(tok.loc, std::string("expected part, form, root, @name = value or a directive, not ") +
                               Describe(tok));
    }
    return true;
  }

 private:
  const Token& Cur() const { return t_[pos_]; }
  // Clamped to the last token, so looking past the end sees that token again instead of reading
  // out of bounds.
  const Token& Peek(size_t n) const { return t_[std::min(pos_ + n, t_.size() - 1)]; }
  // Stays on the last token. A loop looking for a closing token must therefore reject Tok::End
  // itself, or it would spin there forever.
  void Advance() {
    if (pos_ + 1 < t_.size()) ++pos_;
  }
  // Returns false so that an error can be reported and returned in one statement. As every caller
  // stops at once, the first error is the one that stays.
  bool Fail(Loc at, std::string msg) {
    err_.loc = at;
    err_.message = std::move(msg);
    return false;
  }
  static std::string Describe(const Token& t) {
    if (t.kind == Tok::Ident) return "'" + t.text + "'";
    return TokName(t.kind);
  }
  bool Expect(Tok kind, const char* what) {
    if (Cur().kind != kind)
      return Fail(Cur().loc, std::string("expected ") + what + ", not " + Describe(Cur()));
    Advance();
    return true;
  }
  bool IsWord(const char* w) const {
    return Cur().kind == Tok::Ident && !Cur().quoted && Cur().text == w;
  }

  bool ParseDirective(File& file) {
    Directive d;
    d.loc = Cur().loc;
    d.name = Cur().text;
    Advance();
    // Refers into the token vector, not to the cursor, so it still names the argument after an
    // Advance.
    const Token& arg = Cur();
    if (d.name == "size" || d.name == "dirsize" || d.name == "directory" || d.name == "truncate") {
      if (arg.kind != Tok::Int || arg.ival < 0 || arg.ival > 0xFFFFFFFFll)
        return Fail(arg.loc, "." + d.name + " needs an unsigned 32-bit integer");
      d.number = arg.ival;
    } else if (d.name == "name" || d.name == "signature") {
      if (arg.kind != Tok::String) return Fail(arg.loc, "." + d.name + " needs a string");
      d.text = arg.text;
      if (d.name == "signature" && d.text.size() != 8)
        return Fail(arg.loc, ".signature needs exactly 8 characters");
    } else if (d.name == "trailing") {
      if (arg.kind != Tok::Hex) return Fail(arg.loc, ".trailing needs <hex bytes>");
      d.bytes = arg.bytes;
    } else {
      return Fail(d.loc, "unknown directive ." + d.name);
    }
    // Names are compared, not kinds of argument, so .size and .dirsize can appear together. Since
    // repeats are refused, the list never grows beyond the seven known names and a linear scan is
    // enough.
    for (const Directive& prev : file.directives)
      if (prev.name == d.name)
        return Fail(d.loc, "." + d.name + " given twice");
    Advance();
    file.directives.push_back(std::move(d));
    return true;
  }

  // Values hold values (elements, slots, classes, literals): the nesting is
  // bounded so that the parser's recursion, and the lowering's and the
  // tree's after it, cannot exhaust the stack.
  static constexpr int kMaxNesting = 256;

  // Every recursive path in the parser passes through here, so this one counter bounds them all.
  // [[1]] reaches depth 3: two arrays and the integer. A value inside 256 open ones is refused.
  // The single exit restores the depth on failure as well as success.
  bool ParseValue(NodePtr& out) {
    if (depth_ == kMaxNesting)
      return Fail(Cur().loc, "value is nested too deeply (more than " + std::to_string(kMaxNesting) + " levels)");
    ++depth_;
    bool ok = ParseNestedValue(out);
    --depth_;
    return ok;
  }

  // value := primary { modifier }
  bool ParseNestedValue(NodePtr& out) {
    if (!ParsePrimary(out)) return false;
    for (;;) {
      // Commas are optional in frames, so in { a: 1 size: 2 } the word size is the next slot's
      // name. The colon after it is what tells it from a modifier of the value 1.
      if (Cur().kind != Tok::Ident || Cur().quoted || Peek(1).kind == Tok::Colon) return true;
      // Refers into the token vector, so it still holds the modifier's name after the Advance
      // below.
      const std::string& w = Cur().text;
      if (w != "flags" && w != "size" && w != "reserved" && w != "padding") return true;
      Loc at = Cur().loc;
      Node* target = out.get();
      while (target->kind == NodeKind::Define) target = target->value.get();
      // Reals and strings do take modifiers, although they are written like simple literals. A raw
      // object takes padding only.
      if (target->kind == NodeKind::Word || target->kind == NodeKind::Ref ||
          target->kind == NodeKind::Symbol || (target->kind == NodeKind::RawObj && w != "padding"))
        return Fail(at, w + " applies only to an object written here (not to an immediate, "
                            "symbol, @name" + (w == "padding" ? ")" : " or raw object)"));
      Advance();
      const Token& n = Cur();
      if (w == "padding") {
        if (n.kind != Tok::Hex) return Fail(n.loc, "padding needs <hex bytes>");
        if (n.bytes.size() > 7) return Fail(n.loc, "padding is at most 7 bytes");
        target->padding = n.bytes;
        Advance();
        continue;
      }
      // Checks the token kind and sign for all three numeric modifiers; each branch below adds its
      // own upper limit before narrowing the value.
      if ((n.kind != Tok::Int && n.kind != Tok::Raw) || n.ival < 0)
        return Fail(n.loc, w + " needs an unsigned integer");
      if (w == "flags") {
        if (n.ival > 0xFF) return Fail(n.loc, "flags must fit in 8 bits");
        target->flags = static_cast<uint8_t>(n.ival);
      } else if (w == "size") {
        if (n.ival > pkgformat::kMaxObjectSize) return Fail(n.loc, "size must fit in 24 bits");
        target->size = static_cast<uint32_t>(n.ival);
      } else {
        if (n.ival > 0xFFFFFFFFll) return Fail(n.loc, "reserved must fit in 32 bits");
        target->reserved = static_cast<uint32_t>(n.ival);
      }
      Advance();
    }
  }

  // Sets only the kind and location. The caller fills in the fields its kind uses, and the rest
  // keep the defaults of Node.
  NodePtr Make(NodeKind k, Loc at) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    n->loc = at;
    return n;
  }

  // Encodes a signed 30-bit integer as a Ref with two zero tag bits: 5 becomes 20 and -1 becomes
  // 0xFFFFFFFC. The shift is done on the unsigned value so that negative numbers wrap in a defined
  // way.
  bool ParseIntegerWord(const Token& tok, uint32_t& word) {
    if (tok.ival < -(1ll << 29) || tok.ival >= (1ll << 29))
      return Fail(tok.loc, "integer " + std::to_string(tok.ival) +
                               " is outside the 30-bit range (use #word for a raw Ref)");
    word = static_cast<uint32_t>(static_cast<int32_t>(tok.ival)) << 2;
    return true;
  }

  bool ParsePrimary(NodePtr& out) {
    const Token tok = Cur();
    switch (tok.kind) {
      case Tok::Int:
        out = Make(NodeKind::Word, tok.loc);
        if (!ParseIntegerWord(tok, out->word)) return false;
        Advance();
        return true;
      case Tok::Char:
        out = Make(NodeKind::Word, tok.loc);
        // The character code sits above a four-bit tag of 6: code 0x41 gives 0x416.
        out->word = (static_cast<uint32_t>(tok.ival) << 4) | 6;
        Advance();
        return true;
      case Tok::Raw:
        out = Make(NodeKind::Word, tok.loc);
        // Taken as written, with no tag added, so the source can spell out any 32-bit Ref.
        out->word = static_cast<uint32_t>(tok.ival);
        Advance();
        return true;
      case Tok::Magic:
        out = Make(NodeKind::Word, tok.loc);
        // The index sits above a two-bit tag of 3: index 5 gives 23.
        out->word = (static_cast<uint32_t>(tok.ival) << 2) | 3;
        Advance();
        return true;
      case Tok::Real:
        out = Make(NodeKind::Real, tok.loc);
        out->real = tok.rval;
        Advance();
        return true;
      case Tok::String:
        out = Make(NodeKind::String, tok.loc);
        out->text = tok.text;
        out->terminate = !tok.unterminated;
        Advance();
        return true;
      case Tok::Symbol:
        out = Make(NodeKind::Symbol, tok.loc);
        out->text = tok.text;
        Advance();
        return true;
      case Tok::Name:
        // Only the token after the name decides between a definition and a reference, so the name
        // is consumed first and tok supplies its text afterwards.
        Advance();
        if (Cur().kind == Tok::Equals) {
          Advance();
          out = Make(NodeKind::Define, tok.loc);
          out->text = tok.text;
          // The inner ParseValue also reads any modifiers that follow, so in @a = [1] flags 3 the
          // flags land on the array, not on the Define node. A chain of definitions counts towards
          // the nesting limit for the same reason.
          return ParseValue(out->value);
        }
        out = Make(NodeKind::Ref, tok.loc);
        out->text = tok.text;
        return true;
      case Tok::LBracket:
        return ParseArrayLiteral(out);
      case Tok::LBrace:
        return ParseFrameLiteral(out);
      case Tok::Ident:
        if (!tok.quoted) return ParseKeywordForm(out);
        break;
      default:
        break;
    }
    return Fail(tok.loc, "expected a value, not " + Describe(tok));
  }

  // Handles the values that open with a bare word. The class, where there is one, is itself a full
  // value and comes before the contents.
  bool ParseKeywordForm(NodePtr& out) {
    const Token tok = Cur();
    const std::string& w = tok.text;
    if (w == "nil" || w == "true") {
      out = Make(NodeKind::Word, tok.loc);
      out->word = w == "nil" ? pkgformat::kNil : pkgformat::kTrue;
      Advance();
      return true;
    }
    if (w == "array" || w == "frame") {
      Advance();
      out = Make(w == "array" ? NodeKind::Array : NodeKind::FrameMap, tok.loc);
      // The class is parsed with its own modifiers, so a modifier meant for the object has to
      // follow the closing bracket: array 'a [1, 2] flags 3.
      if (!ParseValue(out->cls)) return false;
      return ParseValueList(out->elems);
    }
    if (w == "map") {
      Advance();
      out = Make(NodeKind::Map, tok.loc);
      if (!ParseValue(out->cls)) return false;
      if (!Expect(Tok::LBracket, "'[' and the slot names")) return false;
      // Commas are optional, so [a b] and [a, b] name the same slots. Tok::End is not a name and
      // so ends the loop with an error.
      while (Cur().kind != Tok::RBracket) {
        if (Cur().kind == Tok::Ident || Cur().kind == Tok::Symbol) {
          out->names.push_back(Cur().text);
          // Kept in step with names: entry i of each describes the same slot.
          out->nameLocs.push_back(Cur().loc);
          Advance();
        } else {
          return Fail(Cur().loc, "expected a slot name or ']', not " + Describe(Cur()));
        }
        if (Cur().kind == Tok::Comma) Advance();
      }
      Advance();
      return true;
    }
    if (w == "binary") {
      Advance();
      out = Make(NodeKind::Binary, tok.loc);
      if (!ParseValue(out->cls)) return false;
      if (Cur().kind != Tok::Hex) return Fail(Cur().loc, "expected <hex bytes> after the class");
      out->bytes = Cur().bytes;
      Advance();
      return true;
    }
    if (w == "raw") {
      Advance();
      out = Make(NodeKind::RawObj, tok.loc);
      if (Cur().kind != Tok::Hex) return Fail(Cur().loc, "expected <hex bytes> after raw");
      out->bytes = Cur().bytes;
      Advance();
      return true;
    }
    if (w == "func" || w == "code") {
      Advance();
      out = Make(w == "func" ? NodeKind::Func : NodeKind::Code, tok.loc);
      out->body = std::make_unique<Body>();
      // Must be set before ParseBody runs. It decides whether words such as locals are read as
      // function headers and whether operands may be literal values.
      out->body->isFunc = w == "func";
      if (w == "func") {
        if (!Expect(Tok::LParen, "'(' and the argument names")) return false;
        // Running out of tokens is caught by the identifier check, so an unclosed argument list
        // cannot loop.
        while (Cur().kind != Tok::RParen) {
          if (Cur().kind != Tok::Ident)
            return Fail(Cur().loc, "expected an argument name or ')', not " + Describe(Cur()));
          out->body->args.push_back(Cur().text);
          out->body->argLocs.push_back(Cur().loc);
          Advance();
          if (Cur().kind == Tok::Comma) Advance();
        }
        Advance();
      }
      return ParseBody(*out->body);
    }
    return Fail(tok.loc, "expected a value, not '" + w + "' (a symbol is written '" + w + ")");
  }

  // '[' [ IDENT ':' ] values ']'
  bool ParseArrayLiteral(NodePtr& out) {
    out = Make(NodeKind::Array, Cur().loc);
    Advance();
    // The colon separates a class prefix from a first element: [foo: 1] is one element of class
    // foo, while ['a, 1] has two elements and the default class.
    if ((Cur().kind == Tok::Ident || Cur().kind == Tok::Symbol) && Peek(1).kind == Tok::Colon) {
      out->cls = Make(NodeKind::Symbol, Cur().loc);
      out->cls->text = Cur().text;
      Advance();
      Advance();
    } else {
      // The default class has no text of its own in the source, so it borrows the location of the
      // opening bracket.
      out->cls = Make(NodeKind::Symbol, out->loc);
      out->cls->text = "array";
    }
    return ParseValuesUntil(out->elems, Tok::RBracket);
  }

  bool ParseValueList(std::vector<NodePtr>& elems) {
    if (!Expect(Tok::LBracket, "'[' and the values")) return false;
    return ParseValuesUntil(elems, Tok::RBracket);
  }

  // The caller has consumed the opening token; this consumes the closing one. Commas may be left
  // out or trail, so [1 2,] has two elements, but [,] fails because a comma cannot start a value.
  bool ParseValuesUntil(std::vector<NodePtr>& elems, Tok close) {
    while (Cur().kind != close) {
      // Tested before ParseValue so that the message names the missing bracket instead of
      // complaining about a value.
      if (Cur().kind == Tok::End) return Fail(Cur().loc, std::string("missing ") + TokName(close));
      NodePtr v;
      if (!ParseValue(v)) return false;
      elems.push_back(std::move(v));
      if (Cur().kind == Tok::Comma) Advance();
    }
    Advance();
    return true;
  }

  // '{' { name ':' value [','] } '}'
  bool ParseFrameLiteral(NodePtr& out) {
    out = Make(NodeKind::Frame, Cur().loc);
    Advance();
    while (Cur().kind != Tok::RBrace) {
      if (Cur().kind == Tok::End) return Fail(Cur().loc, "missing '}'");
      // Both the name and the colon are checked before either is consumed, which is what lets the
      // two Advance calls below go unchecked.
      if ((Cur().kind != Tok::Ident && Cur().kind != Tok::Symbol) || Peek(1).kind != Tok::Colon)
        return Fail(Cur().loc, "expected 'name: value' or '}', not " + Describe(Cur()));
      out->names.push_back(Cur().text);
      out->nameLocs.push_back(Cur().loc);
      Advance();
      Advance();
      NodePtr v;
      if (!ParseValue(v)) return false;
      // Entry i of names, nameLocs and elems together make up slot i, so all three must be
      // appended in the same pass.
      out->elems.push_back(std::move(v));
      if (Cur().kind == Tok::Comma) Advance();
    }
    Advance();
    return true;
  }

  // Commas are required here, unlike in the bracketed lists. There is no closing token, so the
  // first name without a comma after it ends the list; otherwise the next instruction would be
  // swallowed as a name.
  bool ParseNameList(std::vector<std::string>& names, std::vector<Loc>& locs) {
    for (;;) {
      if (Cur().kind != Tok::Ident) return Fail(Cur().loc, "expected a name, not " + Describe(Cur()));
      names.push_back(Cur().text);
      locs.push_back(Cur().loc);
      Advance();
      if (Cur().kind != Tok::Comma) return true;
      Advance();
    }
  }

  // Raw tokens may also be negative and keep their two's complement bits: -2 becomes 65534. Plain
  // integers must lie from 0 to 65535.
  bool ParseUInt16(const Token& n, uint16_t& out, const std::string& what) {
    if (n.kind == Tok::Raw) {
      if (n.ival < -32768 || n.ival > 0xFFFF)
        return Fail(n.loc, what + " must fit in 16 bits");
      out = static_cast<uint16_t>(n.ival);
      return true;
    }
    if (n.kind != Tok::Int || n.ival < 0 || n.ival > 0xFFFF)
      return Fail(n.loc, what + " must be an integer from 0 to 65535");
    out = static_cast<uint16_t>(n.ival);
    return true;
  }

  // Labels, header words and instructions may be mixed in any order between the braces.
  bool ParseBody(Body& body) {
    if (!Expect(Tok::LBrace, "'{' and the instructions")) return false;
    while (Cur().kind != Tok::RBrace) {
      const Token tok = Cur();
      if (tok.kind == Tok::End) return Fail(tok.loc, "missing '}' at the end of the instructions");
      if (tok.kind != Tok::Ident || tok.quoted)
        return Fail(tok.loc, "expected an instruction, not " + Describe(tok));
      // Tested before anything else, so a label may have the name of an instruction or a header
      // word: locals: is a label.
      if (Peek(1).kind == Tok::Colon) {
        Instr in;
        in.what = Instr::What::Label;
        in.loc = tok.loc;
        in.name = tok.text;
        // A label takes its own place in the instruction list, so it marks the position of
        // whatever comes next.
        body.instrs.push_back(std::move(in));
        Advance();
        Advance();
        continue;
      }
      const std::string& w = tok.text;
      // In code { } these words get no special treatment and are looked up as instructions.
      if (body.isFunc && (w == "locals" || w == "numargs" || w == "argframe" || w == "class" ||
                          w == "literals")) {
        Advance();
        if (w == "locals") {
          // Appends, so several locals lines add up, in source order. The literals header works
          // the same way.
          if (!ParseNameList(body.locals, body.localLocs)) return false;
        } else if (w == "numargs") {
          const Token& n = Cur();
          // The same signed 30-bit range as an integer value, so the cast to int32_t below loses
          // nothing.
          if (n.kind != Tok::Int || n.ival < -(1ll << 29) || n.ival >= (1ll << 29))
            return Fail(n.loc, "numargs needs an integer");
          body.numArgs = static_cast<int32_t>(n.ival);
          Advance();
        } else if (w == "argframe") {
          if (!ParseValue(body.argFrame)) return false;
        } else if (w == "class") {
          if (!ParseValue(body.cls)) return false;
        } else {
          if (!ParseValueList(body.literals)) return false;
        }
        continue;
      }
      if (!ParseInstruction(body)) return false;
    }
    Advance();
    return true;
  }

  // Tries bytes and op first, then the mnemonics, then the freq-func names. Parses one instruction
  // with its operand and an optional trailing long.
  bool ParseInstruction(Body& body) {
    const Token tok = Cur();
    const std::string& w = tok.text;
    Instr in;
    in.loc = tok.loc;
    Advance();
    // Returns before the check for long, so that word cannot follow a bytes line.
    if (w == "bytes") {
      if (Cur().kind != Tok::Hex) return Fail(Cur().loc, "bytes needs <hex bytes>");
      in.what = Instr::What::Bytes;
      in.bytes = Cur().bytes;
      Advance();
      body.instrs.push_back(std::move(in));
      return true;
    }
    if (w == "op") {
      const Token opTok = Cur();
      if (opTok.kind != Tok::Int || opTok.ival < 0 || opTok.ival > 31)
        return Fail(opTok.loc, "op needs an opcode from 0 to 31");
      in.opcode = static_cast<uint8_t>(opTok.ival);
      Advance();
      // Recorded before parsing, so that a later complaint about the operand can point at it and
      // not at the opcode.
      in.operandLoc = Cur().loc;
      if (!ParseUInt16(Cur(), in.number, "the operand")) return false;
      in.operand = OperandKind::Number;
      Advance();
    } else if (const pkgformat::OpcodeInfo* info = pkgformat::FindMnemonic(w)) {
      in.opcode = info->opcode;
      in.fixedB = info->fixedB;
      if (!ParseOperand(*info, in, body)) return false;
    } else if (std::optional<uint16_t> ff = pkgformat::FindFreqFunc(w)) {
      // A primitive's name standing alone as an instruction puts its number in fixedB. Written as
      // an operand, the same name goes through ParseOperand and lands in number instead.
      in.opcode = pkgformat::kOpFreqFunc;
      in.fixedB = *ff;
    } else {
      return Fail(tok.loc, "unknown instruction '" + w + "'");
    }
    // Without the colon test, a label called long on the next line would be taken as a suffix of
    // this instruction.
    if (IsWord("long") && Peek(1).kind != Tok::Colon) {
      in.forceLong = true;
      Advance();
    }
    body.instrs.push_back(std::move(in));
    return true;
  }

  // The opcode's operand kind selects the accepted forms. Cases that find no special form break
  // out of the switch to the plain number at the end.
  bool ParseOperand(const pkgformat::OpcodeInfo& info, Instr& in, Body& body) {
    const Token& t = Cur();
    in.operandLoc = t.loc;
    const std::string mn = info.mnemonic;
    switch (info.operand) {
      case Operand::None:
        return true;
      case Operand::Unused:
        // The number is optional here: when it is absent, nothing is consumed and the next token
        // starts the next item.
        if (t.kind == Tok::Int || t.kind == Tok::Raw) {
          if (!ParseUInt16(t, in.number, "the operand")) return false;
          in.operand = OperandKind::Number;
          Advance();
        }
        return true;
      case Operand::Literal:
        if (t.kind == Tok::Raw) {
          if (!ParseUInt16(t, in.number, "the literal index")) return false;
          in.operand = OperandKind::Number;
          Advance();
          return true;
        }
        if (!body.isFunc)
          return Fail(t.loc, mn + " in code { } takes a literal index #n: there is no literals array");
        // A bare word is shorthand for a symbol, except for keywords, which start a value, and
        // except after push-literal, where it always goes to ParseValue.
        if (t.kind == Tok::Ident && !t.quoted && !IsKeyword(t.text) && info.opcode != pkgformat::kOpPushLiteral) {
          in.operand = OperandKind::Symbol;
          in.name = t.text;
          Advance();
          return true;
        }
        // Quoting makes the word a symbol for every literal opcode, even when it spells a keyword.
        if (t.kind == Tok::Ident && t.quoted) {
          in.operand = OperandKind::Symbol;
          in.name = t.text;
          Advance();
          return true;
        }
        in.operand = OperandKind::Value;
        return ParseValue(in.value);
      case Operand::Constant: {
        int64_t ref;
        // A raw operand is stored unencoded, so it bypasses the tagging and the signed range check
        // below.
        if (t.kind == Tok::Raw) {
          if (t.ival < -32768 || t.ival > 0xFFFF)
            return Fail(t.loc, "push-constant operand must fit in 16 bits");
          in.number = static_cast<uint16_t>(t.ival);
          in.operand = OperandKind::Number;
          Advance();
          return true;
        }
        if (t.kind == Tok::Int) {
          ref = t.ival * 4;
        } else if (t.kind == Tok::Char) {
          ref = (t.ival << 4) | 6;
        } else if (t.kind == Tok::Magic) {
          ref = (t.ival << 2) | 3;
        } else if (t.kind == Tok::Ident && !t.quoted && t.text == "nil") {
          ref = pkgformat::kNil;
        } else if (t.kind == Tok::Ident && !t.quoted && t.text == "true") {
          ref = pkgformat::kTrue;
        } else {
          return Fail(t.loc, "push-constant needs an integer, character, nil, true, magic pointer or #raw");
        }
        // The limit applies to the encoded Ref, not to the number written. Integers from -8192 to
        // 8191 fit: 8191 gives 32764, while 8192 gives 32768 and is refused.
        if (ref < -32768 || ref > 32767)
          return Fail(t.loc, "push-constant: the Ref " + std::to_string(ref) +
                                 " does not fit in 16 signed bits (use push-literal)");
        // Keeps the low 16 bits of the signed value: the integer -1 encodes as -4 and is stored as
        // 0xFFFC.
        in.number = static_cast<uint16_t>(static_cast<int16_t>(ref));
        in.operand = OperandKind::Number;
        Advance();
        return true;
      }
      case Operand::Target:
        if (t.kind == Tok::Ident && !t.quoted) {
          // Only the name is recorded, without looking for the label, so a branch may refer to one
          // that comes later in the body.
          in.operand = OperandKind::Label;
          in.name = t.text;
          Advance();
          return true;
        }
        break;
      case Operand::Local:
        // Quoted names are accepted here too, unlike for branch targets.
        if (t.kind == Tok::Ident) {
          in.operand = OperandKind::Local;
          in.name = t.text;
          Advance();
          return true;
        }
        break;
      case Operand::Primitive:
        if (t.kind == Tok::Ident && !t.quoted) {
          std::optional<uint16_t> ff = pkgformat::FindFreqFunc(t.text);
          if (!ff) return Fail(t.loc, "unknown freq-func primitive '" + t.text + "'");
          in.operand = OperandKind::Number;
          in.number = *ff;
          Advance();
          return true;
        }
        break;
      case Operand::Count:
      case Operand::Flag:
        break;
    }
    // Shared by every kind that allows a plain number, including targets, locals and primitives
    // not given by name.
    if (t.kind != Tok::Int && t.kind != Tok::Raw)
      return Fail(t.loc, mn + " needs an operand, not " + Describe(t));
    if (!ParseUInt16(t, in.number, mn + " operand")) return false;
    in.operand = OperandKind::Number;
    Advance();
    return true;
  }

  const std::vector<Token>& t_;
  ParseError& err_;
  size_t pos_ = 0;
  // The number of ParseValue calls now open; zero between statements.
  int depth_ = 0;
};

}  // namespace

// Each call makes a new Parser, so position and depth start at zero. On failure, file keeps
// whatever was parsed before the error, so callers must test the result before using it.
bool Parse(const std::vector<Token>& tokens, File& file, ParseError& err) {
  Parser p(tokens, err);
  return p.ParseFile(file);
}

}  // namespace velasm
