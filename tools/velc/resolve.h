// velc: name resolution. Decides for every name what it refers to (a
// local by position, an enclosing function's variable by name, a constant,
// or a free name looked up at run time), gathers each function's locals,
// folds constant declarations, and decides which functions must become
// closures at run time (set-lex-scope).
//
// Locals are function-scoped: a `local`, a `for` variable or a `foreach`
// variable anywhere in a function is a slot of that function's arg frame
// for the whole function. Constants are visible from their declaration to
// the end of the function that declares them, nested functions included.
#pragma once
#include <set>
#include <string>

#include "tools/velc/ast.h"

namespace velc {

// A session input's top level starts with the session's variables as its
// own (by position) and sees its constants; on success the constants it
// declares are added to `session`. `knownGlobals` holds the lower-case
// names of global functions defined elsewhere (the prelude's), which a call
// of a same-named variable means on purpose.
bool Resolve(Program& program, Diagnostics& diag, SessionContext* session = nullptr,
             const std::set<std::string>* knownGlobals = nullptr);

// The lower-case names of the global functions a program defines with
// `global name(...)`.
std::set<std::string> GlobalFunctionNames(const Program& program);

}  // namespace velc
