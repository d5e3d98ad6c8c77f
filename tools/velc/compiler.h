// velc: the whole compilation of one source file into a package file:
// parse, resolve and generate the prelude (unless left out) and the
// program, then lay out the part frame and write the package.
//
// The package's part frame has the slots devInstallScript (the program's
// top level, with the arguments partFrame and removeFrame) and, when the
// program has `onremove e`, devRemoveScript (with removeFrame). The
// install script first runs the prelude's install code, which stores the
// prelude's global functions in the functions frame.
#pragma once
#include <string>
#include <vector>

#include "tools/velc/codegen.h"
#include "tools/velc/source.h"

namespace velc {

struct CompileOptions {
  const SourceFile* prelude = nullptr;  // nullptr: no prelude
  std::string packageName = "vel";
  // Source positions for the functions of `source` (velc -g). The
  // prelude's functions never get them.
  bool debug = false;
};

// Compiles `source` into package bytes. On failure the error is in
// `diag` and `out` is left empty. The compiled functions' listings are
// in `listings`, in the order they were finished.
bool CompileSource(const SourceFile& source, const CompileOptions& options, Diagnostics& diag,
                   std::vector<uint8_t>& out, std::vector<FunctionListing>* listings = nullptr);

// Compiles one input of an interactive session (velsh) into package bytes.
// The package's part frame has the one slot `sessionInput`: the input's top
// level as a function of no arguments that returns the value of its last
// expression. Its arg frame is meant to be replaced by the session's own
// frame: it starts with the slots named by context.variables, in that
// order, and adds the input's new variables and temporaries after them.
// On success `context` holds the arg frame's names from slot 3 on and the
// constants declared so far; on failure it is unchanged.
bool CompileSessionInput(const SourceFile& source, SessionContext& context, Diagnostics& diag,
                         std::vector<uint8_t>& out, std::vector<FunctionListing>* listings = nullptr);

// The prelude that is built into velc (prelude/prelude.ns of the source
// tree at build time).
const SourceFile& BuiltinPrelude();

}  // namespace velc
