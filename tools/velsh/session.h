// velsh: the machine side of a session. One heap, one globals frame and
// one frame of the session's variables live from SessionStart to the end of
// the process; every input is compiled by velc as a session input, loaded
// as a package of its own (outside the package table, so that inputs count
// against no limit) and run with the session's frame as its arg frame.
//
// Every run of the machine is protected: a fatal error writes the machine's
// report, comes back through Quit's recovery point and leaves the session
// as the failed run left it, with both stacks empty.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/velc/compiler.h"

namespace velsh {

// Makes the heap, the globals frame and the session's frame, and runs the
// prelude and the session's own functions. A failure here (a heap too small
// even for the globals frame) ends the process like vel, with status 1.
void SessionStart(int32_t heapSize, bool gcMessages);

// Loads a package file, as vel does; a package that fails is reported and
// the session goes on without it.
void LoadPackageFile(const char* path);
// The install scripts of the loaded packages, in order (after all of them
// are loaded, as vel runs them).
void RunInstallScripts();
// The remove scripts of the packages whose install script ran to its end,
// in reverse order (at the end of the session).
void RunRemoveScripts();

enum class InputResult { Ran, CompileError, Failed };

// Compiles `source` in the session's context, runs it and, unless `quiet`,
// prints its value (nothing for nil). Compile errors are written as velc
// writes them.
InputResult RunInput(const velc::SourceFile& source, bool quiet);

// True when `text` ends where more is expected (an open begin, bracket or
// comment; an operator without its operand): velsh reads another line.
bool InputEndsEarly(const std::string& text);
// False when `text` holds nothing but blanks and comments: there is
// nothing to run.
bool HasTokens(const std::string& text);
// True when `text` ends with an `if` whose `else` could still follow, and
// when `line` begins with `else`: in a script, `if c then a` on one line
// and `else b` on the next are one input.
bool CouldTakeElse(const std::string& text);
bool StartsWithElse(const std::string& line);
// True when the last token of `text` is a ';': its value is not printed.
bool EndsWithSemicolon(const std::string& text);

// The listings of the last input that compiled, velc --listing style.
std::string LastListing();

// Collects and writes the heap figures to standard output.
void CollectAndReport();

}  // namespace velsh
