// velc: the code generator. Turns each function of the syntax tree into a
// CodeBlock of the package: bytecode, literals and arg frame template.
//
// Arg frame of every function: 0 _nextArgFrame, 1 _parent (the receiver),
// 2 _implementor, then the parameters, the declared locals and the
// compiler's own temporaries (loop limits, iterators, collect arrays),
// all named, so that enclosing functions' variables are found by name
// through the lexical link. Own variables are reached by position.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/pkgformat/pkgformat.h"
#include "tools/velc/ast.h"
#include "tools/velc/objects.h"

namespace velc {

// What a listing shows of one compiled function.
struct FunctionListing {
  std::string name;
  const SourceFile* file = nullptr;
  Loc loc;
  int numArgs = 0;
  std::vector<std::string> slotNames;  // from element 3 on
  std::vector<std::string> literals;   // a description of each literal
  std::vector<uint8_t> code;
  int maxDepth = 0;
  bool closure = false;
  // With -g: the source positions written into the CodeBlock (line 0 for
  // velc's own code, the call of the prelude).
  std::vector<pkgformat::SourcePosition> positions;
};

// The package being built and everything shared by its functions.
struct Compilation {
  explicit Compilation(Diagnostics& d) : diag(d), objects(package) {}
  Diagnostics& diag;
  pkgformat::Package package;
  ObjectBuilder objects;
  std::vector<FunctionListing> listings;

  // Source positions (velc -g) for the functions of this file; nullptr: none.
  const SourceFile* debugFile = nullptr;
  // Shared by those functions' debugInfo frames: the map, the file name
  // String, and the sourceLines binary, filled in by FinishDebugInfo with
  // the lines that `debugLines` names.
  std::optional<ObjectId> debugMap, debugFileName, debugSource;
  std::vector<uint32_t> debugLines;
};

// Writes the source lines that the compiled functions' positions name.
void FinishDebugInfo(Compilation& c);

// Compiles `fn` (and every function nested in it) into CodeBlocks of the
// package and returns the id of fn's. When `prelude` is given, fn first
// invokes that CodeBlock (the prelude's install code) and drops its result.
ObjectId CompileFunction(Compilation& c, FunctionNode* fn, std::optional<ObjectId> prelude = {});

}  // namespace velc
