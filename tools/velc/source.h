// velc: source files, positions and the one error a compilation reports.
//
// The compiler stops at the first error. Every phase records it here and
// winds down without emitting anything further; the driver prints it as
// "file:line:column: message", the offending line and a caret.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velc {

// A position in a source: 1-based line and column (columns count
// characters, a tab as one), and the byte offset of the character.
struct Loc {
  uint32_t line = 1;
  uint32_t column = 1;
  uint32_t offset = 0;
};

struct SourceFile {
  std::string name;  // as given on the command line, or "prelude.ns"
  std::string text;

  // The text of line `line` (1-based), without its line end.
  std::string_view Line(uint32_t line) const;
};

// The first error of a compilation, and its warnings. Once an error is
// set, later errors are ignored: the first one is what the user needs to
// see, and everything after it is likely to be a consequence. Warnings
// point at code that compiles but is unlikely to do what was meant; they
// are kept in the order they were found.
class Diagnostics {
 public:
  // `endedEarly`: the source ended where more was expected (an open
  // bracket, begin or comment, an operator without its operand), so that
  // more text might complete it; velsh then reads another line.
  void Error(const SourceFile* file, Loc loc, std::string message, bool endedEarly = false);
  void Warning(const SourceFile* file, Loc loc, std::string message);
  bool failed() const { return failed_; }
  bool endedEarly() const { return failed_ && endedEarly_; }
  size_t warningCount() const { return warnings_.size(); }

  // "file:line:column: message\n<line>\n<caret>\n"
  std::string Format() const;
  // Each warning as "file:line:column: warning: message", its line and a
  // caret.
  std::string FormatWarnings() const;

 private:
  struct Report {
    const SourceFile* file;
    Loc loc;
    std::string message;
  };
  static std::string FormatReport(const SourceFile* file, Loc loc, const std::string& message);

  bool failed_ = false;
  bool endedEarly_ = false;
  const SourceFile* file_ = nullptr;
  Loc loc_;
  std::string message_;
  std::vector<Report> warnings_;
};

}  // namespace velc
