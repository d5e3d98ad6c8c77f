// velsh: an interactive NewtonScript session.
//   velsh [package...] [-G] [-H heapSize]
// Reads NewtonScript a line at a time, runs each complete input on one
// machine and prints its value; see docs/velsh.md.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/fatal.h"
#include "shell/run.h"
#include "tools/pkgformat/pkgformat.h"
#include "tools/velsh/lines.h"
#include "tools/velsh/session.h"

namespace {

constexpr int32_t kDefaultHeapSize = 8192;  // as vel's
const char kPrompt[] = "vel> ";
const char kMorePrompt[] = "...> ";

void Usage(FILE* to) {
  std::fputs(
      "usage: velsh [package...] [options]\n"
      "  -G           report every garbage collection on standard error\n"
      "  -H heapSize  a heap of that many bytes (default 8192)\n"
      "Options are case insensitive, as vel's. Type :help in the session.\n",
      to);
}

void Help() {
  std::fputs(
      "Type NewtonScript; an input runs when it is complete at the end of a line, and its\n"
      "value is printed (nothing for nil, nor when the input ends with ';').\n"
      "  :help          this text\n"
      "  :quit          end the session (as end of input does)\n"
      "  :load FILE.ns  compile and run a file in the session\n"
      "  :listing       the bytecode of the last input\n"
      "  :gc            collect the garbage and show the heap figures\n",
      stdout);
}

// A line ":word" or ":word argument" is a command; ":word(" is a send.
bool SplitCommand(const std::string& line, std::string& word, std::string& argument) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != ':') return false;
  size_t start = ++i;
  while (i < line.size() && std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
  if (i == start) return false;
  if (i < line.size() && line[i] != ' ' && line[i] != '\t') return false;
  word = line.substr(start, i - start);
  size_t a = line.find_first_not_of(" \t", i);
  size_t b = line.find_last_not_of(" \t");
  argument = a == std::string::npos ? std::string() : line.substr(a, b - a + 1);
  return true;
}

// Returns false for :quit.
bool Command(const std::string& word, const std::string& argument) {
  if (word == "help") {
    Help();
  } else if (word == "quit") {
    return false;
  } else if (word == "load") {
    if (argument.empty()) {
      std::fputs("velsh: :load needs a file name\n", stderr);
      return true;
    }
    velc::SourceFile source{argument, {}};
    if (!pkgformat::ReadWholeFile(argument, source.text)) {
      std::fprintf(stderr, "velsh: cannot read %s\n", argument.c_str());
      return true;
    }
    velsh::RunInput(source, velsh::EndsWithSemicolon(source.text));
  } else if (word == "listing") {
    std::string listing = velsh::LastListing();
    if (listing.empty())
      std::fputs("velsh: no input has been compiled yet\n", stderr);
    else
      std::fputs(listing.c_str(), stdout);
  } else if (word == "gc") {
    velsh::CollectAndReport();
  } else {
    std::fprintf(stderr, "velsh: unknown command :%s (:help lists them)\n", word.c_str());
  }
  std::fflush(stdout);
  return true;
}

void RunText(const std::string& text) {
  velc::SourceFile source{"<input>", text};
  velsh::RunInput(source, velsh::EndsWithSemicolon(text));
}

}  // namespace

int main(int argc, char** argv) {
  int32_t heapSize = kDefaultHeapSize;
  bool gcMessages = false;
  std::vector<const char*> packages;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      packages.push_back(arg);
      continue;
    }
    if (std::string(arg) == "--help") {
      Usage(stdout);
      return 0;
    }
    switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
      case 'G':
        gcMessages = true;
        break;
      case 'H':
        heapSize = std::atoi(CheckParameter(argv[++i]));
        break;
      case '?':
        Usage(stdout);
        return 0;
      default:
        std::fprintf(stderr, "velsh: unknown option %s\n", arg);
        Usage(stderr);
        return 1;
    }
  }

  velsh::SessionStart(heapSize, gcMessages);
  for (const char* path : packages) velsh::LoadPackageFile(path);
  velsh::RunInstallScripts();

  bool terminal = isatty(0);
  velsh::LinesStart(terminal);
  // An input that is complete at the end of a line but could still take an
  // `else` (it ends with an `if` that has none) waits for the next line: one
  // that begins with `else` continues it, an empty line on a terminal runs
  // it, and any other line runs it and is then read as the next input.
  // Reading a script, blank lines go with the waiting input.
  std::string pending, line;
  bool waitingForElse = false;
  for (;;) {
    const char* prompt = terminal ? (pending.empty() ? kPrompt : kMorePrompt) : nullptr;
    velsh::LineStatus status = velsh::ReadOneLine(prompt, line);
    if (status == velsh::LineStatus::Interrupted) {
      pending.clear();
      waitingForElse = false;
      continue;
    }
    if (status == velsh::LineStatus::End) {
      // What is left is run as it is: an input that ends early gets its
      // compile error.
      if (pending.find_first_not_of(" \t\n") != std::string::npos) RunText(pending);
      break;
    }
    bool blank = line.find_first_not_of(" \t") == std::string::npos;
    if (waitingForElse) {
      if (blank && !terminal) {
        pending += '\n';
        continue;
      }
      if (blank || !velsh::StartsWithElse(line)) {
        RunText(pending);
        pending.clear();
        waitingForElse = false;
        if (blank) continue;
      }
      waitingForElse = false;
    }
    if (pending.empty()) {
      std::string word, argument;
      if (SplitCommand(line, word, argument)) {
        if (!Command(word, argument)) break;
        continue;
      }
      if (blank) continue;
    }
    pending += line;
    pending += '\n';
    if (velsh::InputEndsEarly(pending)) continue;
    if (velsh::CouldTakeElse(pending)) {
      waitingForElse = true;
      continue;
    }
    RunText(pending);
    pending.clear();
  }
  velsh::LinesEnd();
  velsh::RunRemoveScripts();
  Quit(0);
}
