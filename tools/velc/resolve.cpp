// velc: name resolution and closure analysis.
//
// A func expression becomes a closure (set-lex-scope) when what it does
// depends on where it was made:
//   - it names a variable of an enclosing function (found through the
//     lexical link), or
//   - it uses self (self, :msg(), inherited, a free `x exists`), since a
//     closure runs with the self of the activation that made it, or
//   - it has free names and was made in an ordinary function (whose
//     receiver, and so whose receiver slots, only the run time knows) or
//     in a script that assigns one of those names without declaring it
//     (which may make it a local of the script's activation).
//   - it has free names and was made at the top level of a session input:
//     any name may become a variable of the session in a later input.
// Otherwise the closure and the plain CodeBlock behave alike and the plain
// CodeBlock is used: it costs no heap. Global functions of the prelude are
// all of this kind.
#include "tools/velc/resolve.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

#include "tools/velc/fold.h"

namespace velc {

namespace {

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr uint16_t kFirstSlot = 3;  // after _nextArgFrame, receiver, implementor

// Names of the arg frame's first three slots, which a variable must not
// take: by-name lookups through the lexical link would find those.
bool IsReservedSlotName(const std::string& lower) {
  return lower == "_nextargframe" || lower == "_parent" || lower == "_implementor";
}

struct FunctionState {
  FunctionNode* fn;
  FunctionState* parent;
  std::unordered_map<std::string, uint16_t> slots;  // lower-case name -> index
  std::vector<std::pair<std::string, DatumPtr>> constants;  // in declaration order
  std::set<std::string> freeNames;      // names that go out of this function
  std::set<std::string> freeAssigned;   // free names assigned in this function itself
  bool referencesOuter = false;
  bool usesSelf = false;
  std::vector<FunctionState*> children;
};

// The machine's built-in global functions and the functions velc compiles
// into primitives, lower case.
constexpr const char* kBuiltinNames[] = {
    "<<", ">>", "_fatal", "_getchar", "_haikudlclose", "_haikudlopen", "_printframemap",
    "_realnumberstr", "_symbolname", "apply", "bnot", "chr", "extractbyte", "floor", "getslot",
    "getvariable", "hasslot", "hasvariable", "intern", "isreadonly", "mod", "negate", "ord",
    "perform", "primclassof", "print", "real", "replaceobject", "setlength", "strlen", "stuffbyte",
    "write", "length", "clone", "classof", "setclass", "addarrayslot", "band", "bor",
};

class Resolver {
 public:
  Resolver(Program& p, Diagnostics& d, SessionContext* session, const std::set<std::string>* known)
      : program_(p), diag_(d), session_(session) {
    globals_ = GlobalFunctionNames(p);
    if (known) globals_.insert(known->begin(), known->end());
    for (const char* name : kBuiltinNames) globals_.insert(name);
  }

  bool Run() {
    FunctionState* install = Function(program_.install, nullptr);
    if (session_ && !diag_.failed()) session_->constants = install->constants;
    if (program_.remove && !diag_.failed()) {
      // The remove script runs after the install script's activation is
      // gone: it sees the constants declared before it, not the locals.
      removeOf_ = install;
      Function(program_.remove, nullptr);
    }
    if (diag_.failed()) return false;
    for (auto& s : states_) Decide(*s);
    return !diag_.failed();
  }

 private:
  void Fail(const FunctionState& f, Loc loc, std::string msg) {
    diag_.Error(f.fn->file, loc, std::move(msg));
  }

  FunctionState* Function(FunctionNode* fn, FunctionState* parent) {
    states_.push_back(std::make_unique<FunctionState>());
    FunctionState* f = states_.back().get();
    f->fn = fn;
    f->parent = parent;
    fn->parent = parent ? parent->fn : nullptr;
    if (parent) parent->children.push_back(f);
    for (size_t i = 0; i < fn->params.size(); ++i) {
      std::string l = Lower(fn->params[i]);
      if (IsReservedSlotName(l)) {
        Fail(*f, fn->paramLocs[i], "'" + fn->params[i] + "' cannot be a parameter name");
        return f;
      }
      f->slots[l] = static_cast<uint16_t>(kFirstSlot + i);
    }
    if (fn->kind == FunctionKind::Session && session_) {
      // The session's variables come first, where the session's frame has
      // them; what this input declares is added after them.
      fn->localNames = session_->variables;
      for (size_t i = 0; i < fn->localNames.size(); ++i)
        f->slots[Lower(fn->localNames[i])] = static_cast<uint16_t>(kFirstSlot + fn->params.size() + i);
      f->constants = session_->constants;
    }
    Collect(*f, fn->body);
    if (diag_.failed()) return f;
    Visit(*f, fn->body);
    return f;
  }

  // Hoisting: every local, for and foreach variable of this function (not
  // of nested ones) gets its slot before any name is resolved.
  void Declare(FunctionState& f, const std::string& name, Loc loc) {
    std::string l = Lower(name);
    if (IsReservedSlotName(l)) {
      Fail(f, loc, "'" + name + "' cannot be a variable name");
      return;
    }
    if (f.slots.count(l)) return;  // declaring again names the same local
    uint16_t idx = static_cast<uint16_t>(kFirstSlot + f.fn->params.size() + f.fn->localNames.size());
    if (idx > 60000) {
      Fail(f, loc, "too many local variables in one function");
      return;
    }
    f.fn->localNames.push_back(name);
    f.slots[l] = idx;
  }

  void Collect(FunctionState& f, Node* n) {
    if (!n || diag_.failed()) return;
    switch (n->kind) {
      case NK::Local:
      case NK::For:
      case NK::Foreach:
        for (auto& d : n->decls) Declare(f, d.name, d.loc);
        break;
      case NK::Func:
      case NK::GlobalFunc:
        return;  // their locals are their own
      default:
        break;
    }
    for (Node* k : n->kids) Collect(f, k);
  }

  // The constant of that name visible here, walking out through the
  // enclosing functions; a local of a nearer function hides an outer
  // constant.
  DatumPtr FindConstant(FunctionState& f, const std::string& l) {
    for (FunctionState* s = &f; s; s = s->parent) {
      for (auto it = s->constants.rbegin(); it != s->constants.rend(); ++it)
        if (it->first == l) return it->second;
      if (s->slots.count(l)) return nullptr;
    }
    if (f.parent == nullptr && removeOf_ && &f != removeOf_) {
      // The remove script sees the install script's constants.
      for (auto it = removeOf_->constants.rbegin(); it != removeOf_->constants.rend(); ++it)
        if (it->first == l) return it->second;
    }
    return nullptr;
  }

  void MarkSelf(FunctionState& f) {
    for (FunctionState* s = &f; s; s = s->parent) s->usesSelf = true;
  }

  // Resolves a variable name used (assigned when `assign`) in f.
  void ResolveName(FunctionState& f, Node* n, const std::string& name, VarRef& var, bool assign) {
    std::string l = Lower(name);
    if (DatumPtr c = FindConstant(f, l)) {
      if (assign) {
        Fail(f, n->loc, "cannot assign to the constant '" + name + "'");
        return;
      }
      n->kind = NK::Const;
      n->datum = c;
      return;
    }
    auto own = f.slots.find(l);
    if (own != f.slots.end()) {
      var.kind = VarKind::Local;
      var.slot = own->second;
      return;
    }
    for (FunctionState* s = f.parent; s; s = s->parent) {
      if (s->slots.count(l)) {
        var.kind = VarKind::Outer;
        for (FunctionState* t = &f; t != s; t = t->parent) t->referencesOuter = true;
        return;
      }
    }
    if (l == "_parent") {
      // In an arg frame _parent is the receiver slot, so a lookup by name
      // would find the receiver itself; the receiver's own _parent is meant.
      var.kind = VarKind::ParentSlot;
      MarkSelf(f);
      return;
    }
    if (f.parent == nullptr && removeOf_ && &f != removeOf_ && removeOf_->slots.count(l)) {
      Fail(f, n->loc, "'" + name + "' is a local of the install script, which has ended when the "
                      "remove script runs; hand it over in a slot of removeFrame");
      return;
    }
    var.kind = VarKind::Free;
    for (FunctionState* s = &f; s; s = s->parent) s->freeNames.insert(l);
    if (assign) f.freeAssigned.insert(l);
  }

  // f(x) calls the global function f even where f is a variable: the
  // machine looks only in the functions frame and its built-ins. Someone
  // who writes it with a variable f in sight most likely meant the
  // function the variable holds, unless velc knows a global function of
  // that name, which is then what the call most likely means.
  void WarnCallOfVariable(FunctionState& f, const Node* n) {
    std::string l = Lower(n->name);
    if (globals_.count(l)) return;
    for (FunctionState* s = &f; s; s = s->parent) {
      auto it = s->slots.find(l);
      if (it == s->slots.end()) continue;
      bool param = it->second < kFirstSlot + s->fn->params.size();
      std::string args = n->sourceText;
      if (args.size() > 60 || args.find('\n') != std::string::npos) args = "(...)";
      diag_.Warning(f.fn->file, n->loc,
                    n->name + "(...) calls the global function '" + n->name + "', not the " +
                        (param ? "parameter" : "local variable") + " '" + n->name +
                        "'; to call the function the variable holds, write call " + n->name +
                        " with " + args);
      return;
    }
  }

  // A for loop counts with integers: a start or limit that is a constant
  // of another kind ends the run at the loop's first test.
  void WarnNotInteger(FunctionState& f, const Node* bound, const char* what) {
    DatumPtr v = Fold(bound, true);
    if (!v || v->kind == Datum::Kind::Int) return;
    diag_.Warning(f.fn->file, bound->loc,
                  std::string("the ") + what + " of 'for' is not an integer, so the loop cannot run: "
                  "the machine ends the run with \"InstructionLoop: branch-if-loop-not-done "
                  "incr/index/limit is not an integer\"");
  }

  void Visit(FunctionState& f, Node* n) {
    if (!n || diag_.failed()) return;
    switch (n->kind) {
      case NK::Name:
        ResolveName(f, n, n->name, n->var, false);
        return;
      case NK::Self:
        MarkSelf(f);
        return;
      case NK::Assign: {
        Node* target = n->kids[0];
        if (target->kind == NK::Name) {
          ResolveName(f, target, target->name, target->var, true);
        } else {
          Visit(f, target);
        }
        Visit(f, n->kids[1]);
        return;
      }
      case NK::Send:
        if (!n->kids[0]) MarkSelf(f);
        break;
      case NK::Resend:
        MarkSelf(f);
        break;
      case NK::Exists: {
        Node* e = n->kids[0];
        if (e->kind == NK::Name) {
          ResolveName(f, e, e->name, e->var, false);
          if (e->kind == NK::Const) {
            Fail(f, e->loc, "'" + e->name + "' is a constant; 'exists' tests variables and slots");
            return;
          }
          if (e->var.kind == VarKind::Free) MarkSelf(f);
          return;
        }
        break;
      }
      case NK::Call:
        WarnCallOfVariable(f, n);
        break;
      case NK::For: {
        Visit(f, n->kids[0]);
        Visit(f, n->kids[1]);
        WarnNotInteger(f, n->kids[0], "start");
        WarnNotInteger(f, n->kids[1], "limit");
        if (Node* step = n->kids[3]) {
          Visit(f, step);
          DatumPtr v = Fold(step, true);
          if (!v || v->kind != Datum::Kind::Int) {
            Fail(f, step->loc, "the step of 'for' must be an integer constant");
            return;
          }
          if (v->i == 0) {
            Fail(f, step->loc, "the step of 'for' cannot be 0");
            return;
          }
          n->step = v->i;
        }
        ResolveName(f, n, n->name, n->var, true);
        Visit(f, n->kids[2]);
        return;
      }
      case NK::Foreach:
        Visit(f, n->kids[0]);
        ResolveName(f, n, n->name, n->var, true);
        if (!n->keyName.empty()) ResolveName(f, n, n->keyName, n->keyVar, true);
        Visit(f, n->kids[1]);
        return;
      case NK::Local:
        for (size_t i = 0; i < n->decls.size(); ++i) {
          Visit(f, n->kids[i]);
          ResolveName(f, n, n->decls[i].name, n->decls[i].var, true);
        }
        return;
      case NK::Constant: {
        Visit(f, n->kids[0]);
        if (diag_.failed()) return;
        std::string l = Lower(n->name);
        if (f.slots.count(l)) {
          Fail(f, n->loc, "'" + n->name + "' is already a variable of this function");
          return;
        }
        DatumPtr v = Fold(n->kids[0], true);
        if (!v) {
          NK k = n->kids[0]->kind;
          if (k == NK::ArrayCtor || k == NK::FrameCtor)
            Fail(f, n->kids[0]->loc, "a constant array or frame must be quoted, as in '[1, 2] or '{x: 1}");
          else
            Fail(f, n->kids[0]->loc, "the value of a constant must be a literal or an expression of constants");
          return;
        }
        n->datum = v;
        f.constants.emplace_back(l, v);
        return;
      }
      case NK::Func:
      case NK::GlobalFunc:
        Function(n->fn, &f);
        return;
      default:
        break;
    }
    for (Node* k : n->kids) Visit(f, k);
  }

  void Decide(FunctionState& f) {
    FunctionNode* fn = f.fn;
    if (fn->kind != FunctionKind::Ordinary) return;
    bool need = f.referencesOuter || f.usesSelf;
    if (!need && !f.freeNames.empty()) {
      if (f.parent && f.parent->fn->kind != FunctionKind::Script) {
        need = true;
      } else {
        for (FunctionState* s = f.parent; s && !need; s = s->parent)
          for (const std::string& name : f.freeNames)
            if (s->freeAssigned.count(name)) {
              need = true;
              break;
            }
      }
    }
    fn->needsClosure = need;
  }

  Program& program_;
  Diagnostics& diag_;
  SessionContext* session_;
  std::vector<std::unique_ptr<FunctionState>> states_;
  FunctionState* removeOf_ = nullptr;
  std::set<std::string> globals_;
};

}  // namespace

std::set<std::string> GlobalFunctionNames(const Program& program) {
  std::set<std::string> names;
  for (const Node& n : program.nodes)
    if (n.kind == NK::GlobalFunc) names.insert(Lower(n.name));
  return names;
}

bool Resolve(Program& program, Diagnostics& diag, SessionContext* session,
             const std::set<std::string>* knownGlobals) {
  Resolver r(program, diag, session, knownGlobals);
  return r.Run();
}

}  // namespace velc
