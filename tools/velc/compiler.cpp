// velc: one compilation, from source text to package bytes.
#include "tools/velc/compiler.h"

#include "tools/velc/parser.h"
#include "tools/velc/resolve.h"

namespace velc {

// Takes source text through parsing, resolving, code generation and layout, and returns at the
// first stage that fails, with `out` empty. Each call has its own Compilation, which gathers the
// code, listings and positions of the functions compiled into it. CompileSource puts prelude and
// program into one package, so the program's install code can refer to the prelude's block by id.
// CompileSessionInput takes no prelude and carries names from one input to the next in a
// SessionContext.
extern const char kPreludeSource[];
extern const size_t kPreludeSize;

const SourceFile& BuiltinPrelude() {
  // Static, so that pointers to it, such as CompileOptions::prelude, stay valid after the call.
  static const SourceFile prelude{"prelude.ns", std::string(kPreludeSource, kPreludeSize)};
  return prelude;
}

// Lays the compiled package out into `out`; a failure is the compilation's
// error.
static bool WritePackage(Compilation& c, const SourceFile& source, Diagnostics& diag, std::vector<uint8_t>& out) {
  std::string error;
  if (pkgformat::Write(c.package, out, &error)) return true;
  diag.Error(&source, Loc{}, "cannot lay out the package: " + error);
  out.clear();
  return false;
}

bool CompileSource(const SourceFile& source, const CompileOptions& options, Diagnostics& diag,
                   std::vector<uint8_t>& out, std::vector<FunctionListing>* listings) {
  out.clear();
  Compilation c(diag);
  c.package.name = options.packageName;
  if (options.debug) c.debugFile = &source;

  std::optional<ObjectId> prelude;
  Program preludeProgram;
  std::set<std::string> preludeGlobals;
  if (options.prelude) {
    if (!ParseProgram(*options.prelude, SourceKind::Prelude, preludeProgram, diag)) return false;
    if (!Resolve(preludeProgram, diag)) return false;
    preludeGlobals = GlobalFunctionNames(preludeProgram);
    // Generated before the program, whose install code needs this id to invoke it.
    prelude = CompileFunction(c, preludeProgram.install);
    if (diag.failed()) return false;
  }

  Program program;
  if (!ParseProgram(source, SourceKind::Script, program, diag)) return false;
  if (!Resolve(program, diag, nullptr, &preludeGlobals)) return false;
  ObjectId install = CompileFunction(c, program.install, prelude);
  if (diag.failed()) return false;
  std::vector<std::pair<std::string, Value>> slots{{"devInstallScript", Value::Ptr(install)}};
  if (program.remove) {
    ObjectId remove = CompileFunction(c, program.remove);
    if (diag.failed()) return false;
    slots.push_back({"devRemoveScript", Value::Ptr(remove)});
  }
  // Must follow the last CompileFunction, since it writes the lines that the compiled functions'
  // positions name, and come before the package is written.
  FinishDebugInfo(c);
  ObjectId partFrame = c.package.AddFrame(slots);
  c.package.AddRoot(Value::Ptr(partFrame));

  if (!WritePackage(c, source, diag, out)) return false;
  if (listings) *listings = std::move(c.listings);
  return true;
}

bool CompileSessionInput(const SourceFile& source, SessionContext& context, Diagnostics& diag,
                         std::vector<uint8_t>& out, std::vector<FunctionListing>* listings) {
  out.clear();
  Compilation c(diag);
  c.package.name = "input";
  Program program;
  // Resolve works on this copy; `context` takes it over only once the layout has succeeded.
  SessionContext working = context;
  if (!ParseProgram(source, SourceKind::SessionInput, program, diag)) return false;
  if (!Resolve(program, diag, &working)) return false;
  ObjectId input = CompileFunction(c, program.install);
  if (diag.failed()) return false;
  ObjectId partFrame = c.package.AddFrame({{"sessionInput", Value::Ptr(input)}});
  c.package.AddRoot(Value::Ptr(partFrame));
  if (!WritePackage(c, source, diag, out)) return false;
  // The top level is the last function finished.
  const FunctionListing& top = c.listings.back();
  // Temporaries are kept too, because they hold slots in the session's frame. With a and b known,
  // an input that adds only c leaves a, b, c.
  working.variables.assign(top.slotNames.begin(), top.slotNames.end());
  context = std::move(working);
  if (listings) *listings = std::move(c.listings);
  return true;
}

}  // namespace velc
