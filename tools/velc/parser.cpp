// velc: the parser.
#include "tools/velc/parser.h"

#include <algorithm>
#include <cctype>

namespace velc {

namespace {

// Turns the token stream into a tree of nodes for one program by recursive descent, with one
// method for each level of precedence. The methods read through a small buffer: Cur and Peek look,
// while Take, Accept and Expect consume. Nodes are completed by Finish, which records their
// height, and quoted constants become Datum values instead of nodes. An error is recorded in the
// diagnostics and the methods return a usable node rather than null; loops test failed() and stop.
// The tree is meaningful only if Run returns true.
std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The largest integer is 536870911. The smallest is one further from zero, so the range tests use
// -kMaxInt - 1 as the lower limit.
constexpr int64_t kMaxInt = (int64_t(1) << 29) - 1;

// Decides whether a value follows break or return, and whether onremove opens the remove script.
// It must agree with what Unary, NotExpr and Primary accept. Try is listed although Primary
// refuses it, so that "return try" gets the message about exception handlers.
bool CanStartExpression(Tok k) {
  switch (k) {
    case Tok::Int: case Tok::Real: case Tok::Char: case Tok::String: case Tok::Symbol:
    case Tok::Magic: case Tok::Quote: case Tok::Ident: case Tok::LParen: case Tok::LBracket:
    case Tok::LBrace: case Tok::Colon: case Tok::ColonQuestion: case Tok::Minus: case Tok::Not:
    case Tok::Nil: case Tok::True: case Tok::Self: case Tok::If: case Tok::While:
    case Tok::Repeat: case Tok::Loop: case Tok::For: case Tok::Foreach: case Tok::Break:
    case Tok::Return: case Tok::Local: case Tok::Constant: case Tok::Global: case Tok::Func:
    case Tok::Begin: case Tok::Call: case Tok::Inherited: case Tok::Try:
      return true;
    default:
      return false;
  }
}

// One parser serves one source file and one call of Run. It fills the Program it is given and has
// no result of its own beyond success or failure.
class Parser {
 public:
  Parser(const SourceFile& file, SourceKind kind, Program& program, Diagnostics& diag)
      : file_(file), kind_(kind), program_(program), diag_(diag), lexer_(file, diag) {}

  bool Run();

 private:
  // Tokens.
  const Token& Cur() { return Peek(0); }
  // Reads from the lexer only as far as asked. A reference from here stays good while more tokens
  // are added at the back of the deque, but not once its own token is taken, so callers copy what
  // they need before Take.
  const Token& Peek(size_t n) {
    while (buffer_.size() <= n) buffer_.push_back(lexer_.Next());
    return buffer_[n];
  }
  // Returns a copy, since the buffered token is destroyed. The offset is noted for Primary, which
  // uses it to find the closing parenthesis of a call.
  Token Take() {
    Token t = Cur();
    buffer_.pop_front();
    lastOffset_ = t.loc.offset;
    return t;
  }
  bool At(Tok k) { return Cur().kind == k; }
  bool Accept(Tok k) {
    if (!At(k)) return false;
    Take();
    return true;
  }
  // On failure the token stays in place. Callers that would go on to build on the missing part
  // return early; others go on, and their loops stop at failed().
  bool Expect(Tok k, const char* context) {
    if (Accept(k)) return true;
    Fail(Cur().loc, "expected " + TokenDescription(k) + " " + context + ", found " + Found());
    return false;
  }
  // For a reserved word where a name belongs, the message that says so
  // and how to make it a name; empty for any other token. The reserved
  // words are the last kinds of Tok, from And on.
  std::string ReservedWordAsName(const std::string& context) {
    // This relies on the order of Tok: kinds inserted after And count as reserved words. For 'end'
    // the quotes are cut off to suggest |end|.
    if (Cur().kind < Tok::And) return {};
    std::string quoted = TokenDescription(Cur().kind);
    std::string word = quoted.substr(1, quoted.size() - 2);
    return quoted + " is a reserved word and cannot be " + context + "; write |" + word +
           "| to make it a name";
  }
  std::string Found() {
    const Token& t = Cur();
    // A name is shown as spelt; for other tokens the description of the kind is enough.
    if (t.kind == Tok::Ident) return "'" + t.text + "'";
    return TokenDescription(t.kind);
  }
  void Fail(Loc loc, std::string message) {
    // Only what is already read is looked at: reading on could report a
    // later token's error in place of this one.
    bool atEnd = !failed() && !buffer_.empty() && buffer_.front().kind == Tok::End &&
                 buffer_.front().loc.offset == loc.offset;
    // The last argument is true only for a first error at the End token, which must already be at
    // the front of the buffer.
    diag_.Error(&file_, loc, std::move(message), atEnd);
  }
  bool failed() const { return diag_.failed(); }

  Node* New(NK kind, Loc loc) { return program_.NewNode(kind, loc); }
  // Sets the node's height from its children; refuses a tree too deep for
  // the passes that walk it.
  Node* Finish(Node* n) {
    // Loops such as the one for '+' build a deep tree to the left without recursion, so the limit
    // on nesting does not catch them and the height needs its own. The children must be set before
    // this is called: a node without children gets 1, and a + b gets 2 if its operands have 1.
    uint32_t h = 0;
    for (Node* k : n->kids)
      if (k) h = std::max(h, k->height);
    n->height = h + 1;
    if (n->height > kMaxHeight && !failed())
      Fail(n->loc, "expression is nested too deeply (more than " + std::to_string(kMaxHeight) +
                       " levels)");
    return n;
  }
  // A constant nil that takes the place of a node after an error, so callers can read fields such
  // as kind without a null test.
  Node* Dummy(Loc loc) {
    Node* n = New(NK::Const, loc);
    n->datum = MakeNil();
    return n;
  }
  Node* Const(Loc loc, DatumPtr d) {
    Node* n = New(NK::Const, loc);
    n->datum = std::move(d);
    return n;
  }

  // Limits the depth of recursion, not of the tree: "((((" adds no nodes but still uses stack. The
  // methods that can call themselves without passing through Expr, such as NotExpr, Unary and
  // QuotedDatum, hold a guard of their own.
  struct NestingGuard {
    Parser& p;
    bool ok;
    explicit NestingGuard(Parser& parser, Loc loc) : p(parser) {
      // The count goes up even when the limit is passed, because the destructor takes one off in
      // either case. A caller must test ok and return without going deeper.
      ok = ++p.nesting_ <= kMaxNesting;
      if (!ok && !p.failed())
        p.Fail(loc, "expression is nested too deeply (more than " + std::to_string(kMaxNesting) +
                        " levels)");
    }
    ~NestingGuard() { --p.nesting_; }
  };

  // Grammar.
  Node* Sequence(std::initializer_list<Tok> terminators, Loc openLoc, const char* closer);
  // From here to Primary the methods run from the loosest binding to the tightest, each reading
  // its operands through the next. Shifts bind tighter than multiplication, so a * b << 2 is a *
  // (b << 2).
  Node* Expr();
  Node* Assignment();
  Node* OrExpr();
  Node* AndExpr();
  Node* NotExpr();
  Node* Comparison();
  Node* ExistsExpr();
  Node* ConcatExpr();
  Node* Additive();
  Node* Multiplicative();
  Node* Shift();
  Node* Unary();
  Node* Postfix(Node* e);
  Node* Primary();
  Node* IntLiteral(const Token& t, bool negative);
  std::vector<Node*> Arguments(const char* context);
  Node* ArrayConstructor();
  Node* FrameConstructor();
  Node* IfExpr();
  Node* ForExpr();
  Node* ForeachExpr();
  Node* LocalExpr();
  Node* ConstantExpr();
  Node* GlobalExpr();
  FunctionNode* FunctionRest(Loc loc, std::string name);
  DatumPtr QuotedDatum();
  bool Name(std::string& name, Loc& loc, const char* context);

  const SourceFile& file_;
  SourceKind kind_;
  Program& program_;
  Diagnostics& diag_;
  Lexer lexer_;
  // Holds tokens that were read but not taken, with the current one in front. A deque is needed
  // for the references that Peek hands out.
  std::deque<Token> buffer_;
  uint32_t lastOffset_ = 0;  // where the last token taken begins
  int nesting_ = 0;
};

// Top-level expressions are gathered in one block, which becomes the body of the install function.
// At most one onremove expression is split off into a function of its own.
bool Parser::Run() {
  program_.file = &file_;
  FunctionNode* install = program_.NewFunction();
  install->kind = kind_ == SourceKind::SessionInput ? FunctionKind::Session : FunctionKind::Script;
  install->file = &file_;
  install->name = kind_ == SourceKind::Prelude        ? "prelude"
                  : kind_ == SourceKind::SessionInput ? "input"
                                                      : "devInstallScript";
  // Only a script gets parameters. They are not written in the source, so they have empty
  // locations.
  if (kind_ == SourceKind::Script) {
    install->params = {"partFrame", "removeFrame"};
    install->paramLocs = {Loc{}, Loc{}};
  }
  program_.install = install;
  Node* body = New(NK::Block, Loc{});
  while (!failed() && !At(Tok::End)) {
    if (Accept(Tok::Semicolon)) continue;
    // `onremove e` at the top level is the remove script. `onremove` is an
    // ordinary name anywhere else, and here too when what follows could
    // continue an expression (onremove := 1, onremove(2), onremove.x).
    const Token& t = Cur();
    if (t.kind == Tok::Ident && !t.quotedName && Lower(t.text) == "onremove" &&
        CanStartExpression(Peek(1).kind) && Peek(1).kind != Tok::LParen &&
        Peek(1).kind != Tok::LBracket && Peek(1).kind != Tok::Minus &&
        Peek(1).kind != Tok::Colon && Peek(1).kind != Tok::ColonQuestion) {
      // The test above looked at the token after onremove without taking it, so in the other case
      // the name is still there for Expr to read.
      Token kw = Take();
      if (kind_ == SourceKind::Prelude) {
        Fail(kw.loc, "the prelude has no remove script");
        break;
      }
      if (kind_ == SourceKind::SessionInput) {
        Fail(kw.loc, "an input of the session has no remove script");
        break;
      }
      if (program_.remove) {
        Fail(kw.loc, "a package has only one remove script (onremove)");
        break;
      }
      FunctionNode* remove = program_.NewFunction();
      remove->kind = FunctionKind::Script;
      remove->file = &file_;
      remove->name = "devRemoveScript";
      remove->loc = kw.loc;
      remove->params = {"removeFrame"};
      remove->paramLocs = {kw.loc};
      // The body is a single expression, so several steps need begin ... end.
      remove->body = Expr();
      program_.remove = remove;
    } else {
      body->kids.push_back(Expr());
    }
    if (failed()) break;
    // The last expression may leave out its ';'. After any other a missing one is an error, so two
    // expressions cannot run together unnoticed.
    if (!Accept(Tok::Semicolon) && !At(Tok::End)) {
      Fail(Cur().loc, "expected ';' between expressions, found " + Found());
      break;
    }
  }
  // The body is set even after an error. Finish can itself report a tree that is too high, so the
  // result has to be tested after it.
  install->body = Finish(body);
  return !failed();
}

// Expressions separated by ';' up to one of the terminators (not taken).
Node* Parser::Sequence(std::initializer_list<Tok> terminators, Loc openLoc, const char* closer) {
  // The caller takes the terminator, which lets begin and repeat name their own closing word. An
  // empty block is allowed, and the opening location goes into the node for messages.
  Node* block = New(NK::Block, openLoc);
  auto atEnd = [&] {
    for (Tok t : terminators)
      if (At(t)) return true;
    return false;
  };
  while (!failed()) {
    // Repeated semicolons are skipped, and one before the terminator is harmless: "begin a;; b;
    // end" has two expressions.
    while (Accept(Tok::Semicolon)) {}
    if (atEnd()) break;
    // The end of the file is tested apart from other wrong tokens so that the message can name the
    // line where the block was opened.
    if (At(Tok::End)) {
      Fail(Cur().loc, std::string("expected ") + closer + " to close the block opened at line " +
                          std::to_string(openLoc.line) + ", found the end of the file");
      break;
    }
    block->kids.push_back(Expr());
    if (failed()) break;
    if (atEnd()) break;
    if (At(Tok::End)) {
      Fail(Cur().loc, std::string("expected ") + closer + " to close the block opened at line " +
                          std::to_string(openLoc.line) + ", found the end of the file");
      break;
    }
    if (!Accept(Tok::Semicolon)) {
      Fail(Cur().loc, std::string("expected ';' or ") + closer + ", found " + Found());
      break;
    }
  }
  return Finish(block);
}

Node* Parser::Expr() {
  // Parentheses, arguments, bodies and elements come back through this method, so one guard here
  // limits most recursion. After an error nothing is taken.
  NestingGuard guard(*this, Cur().loc);
  if (!guard.ok || failed()) return Dummy(Cur().loc);
  return Assignment();
}

Node* Parser::Assignment() {
  // The left side is read as an ordinary expression and judged only when ':=' follows, so no
  // lookahead is needed to tell an assignment from a value.
  Node* lhs = OrExpr();
  if (!At(Tok::Assign)) return lhs;
  Token op = Take();
  switch (lhs->kind) {
    case NK::Name: case NK::Slot: case NK::DynSlot: case NK::Index: break;
    case NK::Self:
      Fail(lhs->loc, "cannot assign to self");
      return lhs;
    default:
      Fail(op.loc, "cannot assign to this expression: the left side of ':=' must be a variable, "
                   "x.slot, x.(expr) or x[i]");
      return lhs;
  }
  Node* n = New(NK::Assign, op.loc);
  // The right side is a full Expr, which makes assignment group to the right: a := b := 1 is a :=
  // (b := 1).
  n->kids = {lhs, Expr()};
  return Finish(n);
}

// The result so far becomes the left child of the next node, so a or b or c is (a or b) or c.
// AndExpr and the arithmetic levels group in the same way.
Node* Parser::OrExpr() {
  Node* l = AndExpr();
  while (At(Tok::Or) && !failed()) {
    Token op = Take();
    Node* n = New(NK::Or, op.loc);
    n->kids = {l, AndExpr()};
    l = Finish(n);
  }
  return l;
}

Node* Parser::AndExpr() {
  Node* l = NotExpr();
  while (At(Tok::And) && !failed()) {
    Token op = Take();
    Node* n = New(NK::And, op.loc);
    n->kids = {l, NotExpr()};
    l = Finish(n);
  }
  return l;
}

// Binds looser than comparison, so not a = b is not (a = b). In "not not a" it calls itself, hence
// the guard.
Node* Parser::NotExpr() {
  if (!At(Tok::Not)) return Comparison();
  Token op = Take();
  NestingGuard guard(*this, op.loc);
  if (!guard.ok) return Dummy(op.loc);
  Node* n = New(NK::Not, op.loc);
  n->kids = {NotExpr()};
  return Finish(n);
}

// Comparisons can be chained and group to the left: a < b < c compares the result of a < b with c.
Node* Parser::Comparison() {
  Node* l = ExistsExpr();
  for (;;) {
    BinOp op;
    switch (Cur().kind) {
      case Tok::Equal: op = BinOp::Equal; break;
      case Tok::NotEqual: op = BinOp::NotEqual; break;
      case Tok::Less: op = BinOp::Less; break;
      case Tok::Greater: op = BinOp::Greater; break;
      case Tok::LessEqual: op = BinOp::LessEqual; break;
      case Tok::GreaterEqual: op = BinOp::GreaterEqual; break;
      default: return l;
    }
    if (failed()) return l;
    Token t = Take();
    Node* n = New(NK::Binary, t.loc);
    n->op = op;
    n->kids = {l, ExistsExpr()};
    l = Finish(n);
  }
}

Node* Parser::ExistsExpr() {
  Node* e = ConcatExpr();
  while (At(Tok::Exists) && !failed()) {
    Token t = Take();
    // x exists, obj.slot exists, obj.(expr) exists, and paths of slots.
    bool ok = e->kind == NK::Name || e->kind == NK::Slot || e->kind == NK::DynSlot;
    // The operand is tested by its kind. Since it was read as a ConcatExpr, "a & b exists" asks
    // about the whole concatenation and is refused.
    if (!ok) {
      Fail(t.loc, "'exists' needs a variable or a slot path (x, obj.slot or obj.(expr))");
      return e;
    }
    Node* n = New(NK::Exists, t.loc);
    n->kids = {e};
    e = Finish(n);
  }
  return e;
}

// A chain becomes one flat node instead of nested pairs, so a long one adds only one level of
// height.
Node* Parser::ConcatExpr() {
  Node* first = Additive();
  if (!At(Tok::Amp) && !At(Tok::AmpAmp)) return first;
  Node* n = New(NK::Concat, Cur().loc);
  n->kids.push_back(first);
  // The entries of spaced run parallel to kids and tell whether '&&' stood before that operand.
  // For a & b && c they are false, false, true; the first is only there to keep the two lists
  // aligned.
  n->spaced.push_back(false);
  while ((At(Tok::Amp) || At(Tok::AmpAmp)) && !failed()) {
    Token op = Take();
    n->spaced.push_back(op.kind == Tok::AmpAmp);
    n->kids.push_back(Additive());
  }
  return Finish(n);
}

Node* Parser::Additive() {
  Node* l = Multiplicative();
  // Grouping to the left matters for minus: 10 - 3 - 2 is (10 - 3) - 2, which is 5.
  while ((At(Tok::Plus) || At(Tok::Minus)) && !failed()) {
    Token t = Take();
    Node* n = New(NK::Binary, t.loc);
    n->op = t.kind == Tok::Plus ? BinOp::Add : BinOp::Subtract;
    n->kids = {l, Multiplicative()};
    l = Finish(n);
  }
  return l;
}

Node* Parser::Multiplicative() {
  Node* l = Shift();
  for (;;) {
    BinOp op;
    switch (Cur().kind) {
      case Tok::Star: op = BinOp::Multiply; break;
      case Tok::Slash: op = BinOp::Divide; break;
      case Tok::Div: op = BinOp::Div; break;
      case Tok::Mod: op = BinOp::Mod; break;
      default: return l;
    }
    if (failed()) return l;
    Token t = Take();
    Node* n = New(NK::Binary, t.loc);
    n->op = op;
    n->kids = {l, Shift()};
    l = Finish(n);
  }
}

// Operands come from Unary, so a sign belongs to the operand: -a << 2 is (-a) << 2.
Node* Parser::Shift() {
  Node* l = Unary();
  while ((At(Tok::ShiftLeft) || At(Tok::ShiftRight)) && !failed()) {
    Token t = Take();
    Node* n = New(NK::Binary, t.loc);
    n->op = t.kind == Tok::ShiftLeft ? BinOp::ShiftLeft : BinOp::ShiftRight;
    n->kids = {l, Unary()};
    l = Finish(n);
  }
  return l;
}

Node* Parser::Unary() {
  if (!At(Tok::Minus)) return Postfix(Primary());
  Token op = Take();
  // A minus before an integer literal makes a negative literal, which is
  // how the most negative integer is written.
  if (At(Tok::Int)) return Postfix(IntLiteral(Take(), true));
  // Only integer literals are folded with their sign. For anything else, reals included, a Negate
  // node is made, and a run of minus signs calls this method again, so it is guarded.
  NestingGuard guard(*this, op.loc);
  if (!guard.ok) return Dummy(op.loc);
  Node* n = New(NK::Negate, op.loc);
  n->kids = {Unary()};
  return Finish(n);
}

// The sign must be known here because the range is not symmetric: 536870912 is refused on its own
// but accepted after a minus. The lexer's cap on long literals is above the limit, so they fail
// here too.
Node* Parser::IntLiteral(const Token& t, bool negative) {
  int64_t v = negative ? -t.intValue : t.intValue;
  if (v > kMaxInt || v < -kMaxInt - 1) {
    Fail(t.loc, "integer literal is outside the 30-bit range (-536870912 to 536870911)");
    return Dummy(t.loc);
  }
  return Const(t.loc, MakeInt(static_cast<int32_t>(v)));
}

// Wraps e in one more node for each suffix, so a.b[1]:c(2) is a send to the element of the slot.
// The reference t must not be read after Take.
Node* Parser::Postfix(Node* e) {
  for (;;) {
    if (failed()) return e;
    const Token& t = Cur();
    if (t.kind == Tok::Dot) {
      Token dot = Take();
      // x.(expr) computes the slot when it runs, so the node has the expression as a second child;
      // x.name keeps the name in the node instead.
      if (At(Tok::LParen)) {
        Take();
        Node* n = New(NK::DynSlot, dot.loc);
        n->kids = {e, Expr()};
        Expect(Tok::RParen, "to close 'x.(...)'");
        e = Finish(n);
      } else if (At(Tok::Ident)) {
        Token name = Take();
        Node* n = New(NK::Slot, name.loc);
        n->name = name.text;
        n->kids = {e};
        e = Finish(n);
      } else {
        std::string reserved = ReservedWordAsName("a slot name");
        if (!reserved.empty()) {
          Fail(Cur().loc, reserved);
          return e;
        }
        Fail(Cur().loc, "expected a slot name or '(' after '.', found " + Found());
        return e;
      }
    } else if (t.kind == Tok::LBracket) {
      Token open = Take();
      Node* n = New(NK::Index, open.loc);
      n->kids = {e, Expr()};
      Expect(Tok::RBracket, "to close the index");
      e = Finish(n);
    } else if ((t.kind == Tok::Colon || t.kind == Tok::ColonQuestion) &&
               Peek(1).kind == Tok::Ident) {
      // A colon counts as a send only with a name after it. Otherwise it is left untaken for the
      // caller to deal with.
      Token colon = Take();
      Token msg = Take();
      Node* n = New(NK::Send, msg.loc);
      n->name = msg.text;
      n->ifDefined = colon.kind == Tok::ColonQuestion;
      // The receiver is the first child and the arguments follow it. Primary uses a null first
      // child for a message to self, so passes over the tree must allow for that.
      n->kids.push_back(e);
      for (Node* a : Arguments("after the message name")) n->kids.push_back(a);
      e = Finish(n);
    } else {
      return e;
    }
  }
}

// Takes both parentheses. Unlike arrays and frames, an argument list cannot end in a comma: after
// one, Expr is called and finds ')' instead of an expression.
std::vector<Node*> Parser::Arguments(const char* context) {
  std::vector<Node*> args;
  if (!Expect(Tok::LParen, context)) return args;
  if (Accept(Tok::RParen)) return args;
  while (!failed()) {
    args.push_back(Expr());
    if (Accept(Tok::Comma)) continue;
    if (!Expect(Tok::RParen, "or ',' in the argument list")) break;
    break;
  }
  return args;
}

bool Parser::Name(std::string& name, Loc& loc, const char* context) {
  if (!At(Tok::Ident)) {
    // Reserved words are tested first, because they get advice on how to write the name with bars;
    // other tokens get the plain message.
    std::string reserved = ReservedWordAsName(std::string("a name ") + context);
    if (!reserved.empty()) {
      Fail(Cur().loc, reserved);
      return false;
    }
    Fail(Cur().loc, std::string("expected a name ") + context + ", found " + Found());
    return false;
  }
  Token t = Take();
  name = t.text;
  loc = t.loc;
  return true;
}

Node* Parser::Primary() {
  if (failed()) return Dummy(Cur().loc);
  const Token& t = Cur();
  // Copied now, since t refers to the buffered token and is gone after the first Take below.
  Loc loc = t.loc;
  switch (t.kind) {
    case Tok::Int: return IntLiteral(Take(), false);
    case Tok::Real: {
      auto d = std::make_shared<Datum>();
      d->kind = Datum::Kind::Real;
      d->r = Take().realValue;
      return Const(loc, d);
    }
    case Tok::Char: {
      auto d = std::make_shared<Datum>();
      d->kind = Datum::Kind::Char;
      d->i = static_cast<int32_t>(Take().intValue);
      return Const(loc, d);
    }
    case Tok::String: {
      auto d = std::make_shared<Datum>();
      d->kind = Datum::Kind::String;
      d->s = Take().text16;
      return Const(loc, d);
    }
    case Tok::Symbol: {
      auto d = std::make_shared<Datum>();
      d->kind = Datum::Kind::Symbol;
      d->name = Take().text;
      return Const(loc, d);
    }
    case Tok::Magic: {
      auto d = std::make_shared<Datum>();
      d->kind = Datum::Kind::Magic;
      d->i = static_cast<int32_t>(Take().intValue);
      return Const(loc, d);
    }
    case Tok::Nil: Take(); return Const(loc, MakeNil());
    case Tok::True: Take(); return Const(loc, MakeTrue());
    case Tok::Quote: {
      Take();
      return Const(loc, QuotedDatum());
    }
    case Tok::Ident: {
      Token name = Take();
      if (At(Tok::LParen)) {
        Node* n = New(NK::Call, name.loc);
        n->name = name.text;
        // The text of the argument list is kept as written, parentheses included. The last token
        // Arguments takes is ')', so lastOffset_ is its place: in "f(a, b)" at offset 0, open is 1
        // and lastOffset_ is 6, which gives the six characters "(a, b)".
        uint32_t open = Cur().loc.offset;
        n->kids = Arguments("");
        if (!failed()) n->sourceText = file_.text.substr(open, lastOffset_ + 1 - open);
        return Finish(n);
      }
      Node* n = New(NK::Name, name.loc);
      n->name = name.text;
      return n;
    }
    case Tok::Self: Take(); return New(NK::Self, loc);
    case Tok::LParen: {
      Take();
      // Parentheses leave no node; they only shape the tree.
      Node* e = Expr();
      Expect(Tok::RParen, "to close '('");
      return e;
    }
    case Tok::LBracket: return ArrayConstructor();
    case Tok::LBrace: return FrameConstructor();
    case Tok::Colon:
    case Tok::ColonQuestion: {
      Token colon = Take();
      std::string msg;
      Loc msgLoc;
      if (!Name(msg, msgLoc, "after ':' (a message to self)")) return Dummy(loc);
      Node* n = New(NK::Send, msgLoc);
      n->name = msg;
      n->ifDefined = colon.kind == Tok::ColonQuestion;
      // Null stands for self as the receiver and keeps the arguments from index 1 on, as in a send
      // with a written receiver.
      n->kids.push_back(nullptr);
      for (Node* a : Arguments("after the message name")) n->kids.push_back(a);
      return Finish(n);
    }
    case Tok::Inherited: {
      Take();
      // Must be read before the token is accepted, since afterwards the difference between ':' and
      // ':?' is lost.
      bool ifDefined = At(Tok::ColonQuestion);
      if (!Accept(Tok::Colon) && !Accept(Tok::ColonQuestion)) {
        Fail(Cur().loc, "expected ':' or ':?' after 'inherited', found " + Found());
        return Dummy(loc);
      }
      std::string msg;
      Loc msgLoc;
      if (!Name(msg, msgLoc, "after 'inherited:'")) return Dummy(loc);
      Node* n = New(NK::Resend, msgLoc);
      n->name = msg;
      n->ifDefined = ifDefined;
      n->kids = Arguments("after the message name");
      return Finish(n);
    }
    case Tok::Call: {
      Take();
      Node* n = New(NK::Invoke, loc);
      // The function is read as an OrExpr, so an assignment there needs parentheses.
      n->kids.push_back(OrExpr());
      if (!Expect(Tok::With, "after the function of 'call'")) return Dummy(loc);
      for (Node* a : Arguments("after 'with'")) n->kids.push_back(a);
      return Finish(n);
    }
    case Tok::Func: {
      Take();
      // The word native is accepted after func and has no effect on the tree.
      Accept(Tok::Native);
      Node* n = New(NK::Func, loc);
      n->fn = FunctionRest(loc, "func");
      // The body is a child only while Finish measures the height, so that deep functions count
      // towards the limit. It is then removed, because the body is reached through fn and would
      // otherwise be walked twice.
      n->kids = {n->fn->body};
      Finish(n);
      n->kids.clear();
      return n;
    }
    case Tok::Begin: {
      Take();
      Node* block = Sequence({Tok::EndKw}, loc, "'end'");
      Expect(Tok::EndKw, "to close 'begin'");
      return block;
    }
    case Tok::If: return IfExpr();
    case Tok::While: {
      Take();
      Node* n = New(NK::While, loc);
      Node* cond = Expr();
      if (!Expect(Tok::Do, "after the condition of 'while'")) return Dummy(loc);
      n->kids = {cond, Expr()};
      return Finish(n);
    }
    case Tok::Repeat: {
      Take();
      Node* n = New(NK::Repeat, loc);
      Node* body = Sequence({Tok::Until}, loc, "'until'");
      if (!Expect(Tok::Until, "to end 'repeat'")) return Dummy(loc);
      n->kids = {body, Expr()};
      return Finish(n);
    }
    case Tok::Loop: {
      Take();
      Node* n = New(NK::Loop, loc);
      n->kids = {Expr()};
      return Finish(n);
    }
    case Tok::For: return ForExpr();
    case Tok::Foreach: return ForeachExpr();
    case Tok::Break:
    case Tok::Return: {
      Token kw = Take();
      Node* n = New(kw.kind == Tok::Break ? NK::Break : NK::Return, loc);
      // The value is optional, and a null child stands for none. The choice rests on the next
      // token alone, so "return -1" returns a value and "return;" does not.
      n->kids = {CanStartExpression(Cur().kind) ? Expr() : nullptr};
      return Finish(n);
    }
    case Tok::Local: return LocalExpr();
    case Tok::Constant: return ConstantExpr();
    case Tok::Global: return GlobalExpr();
    case Tok::Try:
      Fail(loc, "try ... onexception cannot run on this machine: it has no exception handlers");
      return Dummy(loc);
    case Tok::Onexception:
      Fail(loc, "'onexception' without 'try': exception handlers cannot run on this machine");
      return Dummy(loc);
    default:
      Fail(loc, "expected an expression, found " + Found());
      return Dummy(loc);
  }
}

// [a, b], [class: a, b]. A name right after '[' followed by ':' is the
// class, unless the colon touches a message name, as in [obj:msg(1)].
Node* Parser::ArrayConstructor() {
  Token open = Take();
  Node* n = New(NK::ArrayCtor, open.loc);
  if (At(Tok::Ident) && Peek(1).kind == Tok::Colon &&
      !(Peek(2).kind == Tok::Ident && !Peek(2).spaceBefore)) {
    // The class name is kept in the node and is not an element; without one the name stays as New
    // left it.
    n->name = Take().text;
    Take();  // :
  }
  // The bracket is tested again after each comma, so an empty array and a comma after the last
  // element are both accepted.
  while (!failed() && !At(Tok::RBracket)) {
    n->kids.push_back(Expr());
    if (!Accept(Tok::Comma)) break;
  }
  Expect(Tok::RBracket, "or ',' in the array");
  return Finish(n);
}

Node* Parser::FrameConstructor() {
  Token open = Take();
  Node* n = New(NK::FrameCtor, open.loc);
  while (!failed() && !At(Tok::RBrace)) {
    std::string name;
    Loc loc;
    if (!Name(name, loc, "for a slot of the frame")) break;
    // Slot names are compared ignoring case, so {a: 1, A: 2} is refused, while the first spelling
    // is what goes into the node.
    for (const std::string& other : n->slotNames) {
      if (Lower(other) == Lower(name)) {
        Fail(loc, "slot '" + name + "' appears twice in the frame");
        return Dummy(open.loc);
      }
    }
    if (!Expect(Tok::Colon, "after the slot name")) break;
    // slotNames, slotLocs and kids are filled together and must keep the same length, since a
    // value is matched to its slot by position.
    n->slotNames.push_back(name);
    n->slotLocs.push_back(loc);
    n->kids.push_back(Expr());
    if (!Accept(Tok::Comma)) break;
  }
  Expect(Tok::RBrace, "or ',' in the frame");
  return Finish(n);
}

Node* Parser::IfExpr() {
  Token kw = Take();
  Node* n = New(NK::If, kw.loc);
  Node* cond = Expr();
  if (!Expect(Tok::Then, "after the condition of 'if'")) return Dummy(kw.loc);
  Node* then = Expr();
  Node* otherwise = nullptr;
  // Without this test the 'if' would end at the ';' and the 'else' would be reported as a missing
  // expression. The ';' is only looked at, so it still ends an 'if' that has no 'else'.
  if (At(Tok::Semicolon) && Peek(1).kind == Tok::Else) {
    Fail(Cur().loc, "';' ends the 'if' here, so the 'else' after it has no 'if'; remove the ';'");
    return Dummy(kw.loc);
  }
  // Because the inner 'if' reads its own 'else' first, in "if a then if b then c else d" the
  // 'else' belongs to the second 'if'. Without one, the third child is null.
  if (Accept(Tok::Else)) otherwise = Expr();
  n->kids = {cond, then, otherwise};
  return Finish(n);
}

Node* Parser::ForExpr() {
  Token kw = Take();
  Node* n = New(NK::For, kw.loc);
  Loc varLoc;
  if (!Name(n->name, varLoc, "after 'for'")) return Dummy(kw.loc);
  n->decls.push_back({n->name, varLoc, {}});
  if (!Expect(Tok::Assign, "after the variable of 'for'")) return Dummy(kw.loc);
  Node* start = Expr();
  if (!Expect(Tok::To, "after the start value of 'for'")) return Dummy(kw.loc);
  Node* limit = Expr();
  Node* step = nullptr;
  if (Accept(Tok::By)) step = Expr();
  if (!Expect(Tok::Do, "in 'for'")) return Dummy(kw.loc);
  Node* body = Expr();
  // The step stays a tree until the resolver has the constants in scope.
  n->kids = {start, limit, body, step};
  return Finish(n);
}

Node* Parser::ForeachExpr() {
  Token kw = Take();
  Node* n = New(NK::Foreach, kw.loc);
  std::string first;
  Loc firstLoc;
  if (!Name(first, firstLoc, "after 'foreach'")) return Dummy(kw.loc);
  // With one name the loop variable is the value; with two, the first is the key and the second
  // the value. The declarations keep the order of the source.
  if (Accept(Tok::Comma)) {
    Loc valueLoc;
    n->keyName = first;
    n->decls.push_back({first, firstLoc, {}});
    if (!Name(n->name, valueLoc, "after ',' in 'foreach'")) return Dummy(kw.loc);
    n->decls.push_back({n->name, valueLoc, {}});
  } else {
    n->name = first;
    n->decls.push_back({first, firstLoc, {}});
  }
  // Asked twice, because the word may stand before 'in' or after the object. A dedicated message
  // is clearer than a missing 'in' or 'do'.
  auto deeply = [&] {
    if (!At(Tok::Deeply)) return false;
    Fail(Cur().loc, "foreach ... deeply cannot run on this machine: its iterators do not walk "
                    "into _proto chains");
    return true;
  };
  if (deeply()) return Dummy(kw.loc);
  if (!Expect(Tok::In, "in 'foreach'")) return Dummy(kw.loc);
  Node* object = Expr();
  if (deeply()) return Dummy(kw.loc);
  if (Accept(Tok::Collect)) {
    n->collect = true;
  } else if (!Accept(Tok::Do)) {
    Fail(Cur().loc, "expected 'do' or 'collect' in 'foreach', found " + Found());
    return Dummy(kw.loc);
  }
  n->kids = {object, Expr()};
  return Finish(n);
}

Node* Parser::LocalExpr() {
  Token kw = Take();
  Node* n = New(NK::Local, kw.loc);
  do {
    Node::Decl d;
    if (!Name(d.name, d.loc, "after 'local'")) return Dummy(kw.loc);
    // A declaration and its start value have the same index in decls and kids, so a null is added
    // for a variable without one: "local a, b := 2" gives null and 2.
    n->decls.push_back(d);
    n->kids.push_back(Accept(Tok::Assign) ? Expr() : nullptr);
  } while (Accept(Tok::Comma) && !failed());
  return Finish(n);
}

Node* Parser::ConstantExpr() {
  Token kw = Take();
  Node* block = New(NK::Block, kw.loc);
  do {
    std::string name;
    Loc loc;
    if (!Name(name, loc, "after 'constant'")) return Dummy(kw.loc);
    if (!Expect(Tok::Assign, "after the name of the constant")) return Dummy(kw.loc);
    Node* c = New(NK::Constant, loc);
    c->name = name;
    c->kids = {Expr()};
    block->kids.push_back(Finish(c));
  } while (Accept(Tok::Comma) && !failed());
  // A single constant is returned without the block around it; several stay together in one so
  // that a single node can be returned.
  if (block->kids.size() == 1) return block->kids[0];
  return Finish(block);
}

Node* Parser::GlobalExpr() {
  Token kw = Take();
  std::string name;
  Loc loc;
  if (!Name(name, loc, "after 'global'")) return Dummy(kw.loc);
  // The token after the name decides between a function and a variable. The parenthesis is not
  // taken here, since FunctionRest expects it.
  if (At(Tok::LParen)) {
    Node* n = New(NK::GlobalFunc, loc);
    n->name = name;
    n->fn = FunctionRest(loc, name);
    // As with func, the body is attached only to measure the height and is then removed.
    n->kids = {n->fn->body};
    Finish(n);
    n->kids.clear();
    return n;
  }
  if (!Expect(Tok::Assign, "or '(' after the name of the global")) return Dummy(kw.loc);
  Node* n = New(NK::GlobalVar, loc);
  n->name = name;
  n->kids = {Expr()};
  return Finish(n);
}

// (params) body
FunctionNode* Parser::FunctionRest(Loc loc, std::string name) {
  // Shared by func and global functions. The caller has taken the words before the parenthesis and
  // supplies the name and location.
  FunctionNode* fn = program_.NewFunction();
  fn->loc = loc;
  fn->name = std::move(name);
  fn->file = &file_;
  if (Expect(Tok::LParen, "to begin the parameters")) {
    if (!Accept(Tok::RParen)) {
      while (!failed()) {
        std::string p;
        Loc ploc;
        if (!Name(p, ploc, "for a parameter")) break;
        // Parameters are compared ignoring case, as names are, so func(x, X) is refused.
        for (const std::string& other : fn->params)
          if (Lower(other) == Lower(p)) Fail(ploc, "parameter '" + p + "' appears twice");
        fn->params.push_back(p);
        fn->paramLocs.push_back(ploc);
        if (Accept(Tok::Comma)) continue;
        Expect(Tok::RParen, "or ',' in the parameters");
        break;
      }
    }
  }
  // The body is set even after an error, because callers put it in a child list for Finish. It is
  // a single expression.
  fn->body = failed() ? Dummy(loc) : Expr();
  return fn;
}

// A quoted constant: names are symbols and nothing is evaluated.
DatumPtr Parser::QuotedDatum() {
  // Nested arrays and frames come back here without passing through Expr, so the depth has to be
  // limited here too.
  NestingGuard guard(*this, Cur().loc);
  if (!guard.ok || failed()) return MakeNil();
  Token t = Take();
  auto d = std::make_shared<Datum>();
  switch (t.kind) {
    case Tok::Int: {
      // Only the upper limit is tested, because the lexer gives no negative values; a minus is a
      // token of its own.
      if (t.intValue > kMaxInt) {
        Fail(t.loc, "integer literal is outside the 30-bit range (-536870912 to 536870911)");
        return MakeNil();
      }
      return MakeInt(static_cast<int32_t>(t.intValue));
    }
    case Tok::Minus: {
      Token num = Take();
      if (num.kind == Tok::Int) {
        // One more than kMaxInt is allowed because the number is negated: 536870912 becomes
        // -536870912, the smallest integer.
        if (num.intValue > kMaxInt + 1) {
          Fail(num.loc, "integer literal is outside the 30-bit range (-536870912 to 536870911)");
          return MakeNil();
        }
        return MakeInt(static_cast<int32_t>(-num.intValue));
      }
      if (num.kind == Tok::Real) {
        d->kind = Datum::Kind::Real;
        d->r = -num.realValue;
        return d;
      }
      Fail(num.loc, "expected a number after '-' in a quoted constant");
      return MakeNil();
    }
    case Tok::Real: d->kind = Datum::Kind::Real; d->r = t.realValue; return d;
    case Tok::Char: d->kind = Datum::Kind::Char; d->i = static_cast<int32_t>(t.intValue); return d;
    case Tok::String: d->kind = Datum::Kind::String; d->s = t.text16; return d;
    case Tok::Magic: d->kind = Datum::Kind::Magic; d->i = static_cast<int32_t>(t.intValue); return d;
    case Tok::Nil: return MakeNil();
    case Tok::True: return MakeTrue();
    case Tok::Ident:
    case Tok::Symbol: d->kind = Datum::Kind::Symbol; d->name = t.text; return d;
    // A second quote inside a quoted constant adds nothing, so '['a, b] holds two symbols.
    case Tok::Quote: return QuotedDatum();
    case Tok::LBracket: {
      d->kind = Datum::Kind::Array;
      // A name before a colon is taken as the class whatever the spacing, unlike in
      // ArrayConstructor, since a quoted array cannot hold a message send.
      if ((At(Tok::Ident) || At(Tok::Symbol)) && Peek(1).kind == Tok::Colon) {
        d->name = Take().text;
        Take();
      }
      while (!failed() && !At(Tok::RBracket)) {
        d->elems.push_back(QuotedDatum());
        if (!Accept(Tok::Comma)) break;
      }
      Expect(Tok::RBracket, "or ',' in the quoted array");
      return d;
    }
    case Tok::LBrace: {
      d->kind = Datum::Kind::Frame;
      while (!failed() && !At(Tok::RBrace)) {
        std::string name;
        Loc loc;
        if (!Name(name, loc, "for a slot of the quoted frame")) break;
        for (const std::string& other : d->slotNames) {
          if (Lower(other) == Lower(name)) {
            Fail(loc, "slot '" + name + "' appears twice in the frame");
            return MakeNil();
          }
        }
        if (!Expect(Tok::Colon, "after the slot name")) break;
        // Names and elements are added together, as ObjectBuilder later matches them by position.
        d->slotNames.push_back(name);
        d->elems.push_back(QuotedDatum());
        if (!Accept(Tok::Comma)) break;
      }
      Expect(Tok::RBrace, "or ',' in the quoted frame");
      return d;
    }
    // Needs its own case before the default, where func would pass as a reserved word and silently
    // become a symbol.
    case Tok::Func:
      Fail(t.loc, "a function cannot be quoted: write it without the quote, as in {m: func() ...}");
      return MakeNil();
    default:
      // The symbol keeps the spelling in the source. nil and true do not get here, as they have
      // cases above, so '[nil, if] holds the value nil and the symbol if.
      if (t.kind >= Tok::And) {  // a reserved word stands for its symbol
        d->kind = Datum::Kind::Symbol;
        d->name = t.text;
        return d;
      }
      Fail(t.loc, "expected a constant after the quote, found " + TokenDescription(t.kind));
      return MakeNil();
  }
}

}  // namespace

// The parser lives only for this call, but program keeps a pointer to file, so the file must
// outlive the program. On false an error is in diag and the tree may be incomplete.
bool ParseProgram(const SourceFile& file, SourceKind kind, Program& program, Diagnostics& diag) {
  Parser p(file, kind, program, diag);
  return p.Run();
}

}  // namespace velc
