// velasm: assembles a .vasm source into a package0 file.
//   velasm in.vasm -o out.pkg
// Errors are reported as file:line:column: message, with exit status 1 and
// no output file left behind.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/pkgformat/pkgformat.h"
#include "tools/velasm/parser.h"

namespace {

// Returns the failure status so that callers can write return Usage(); the help option ignores
// that value and exits with 0.
int Usage() {
  std::fprintf(stderr, "usage: velasm in.vasm -o out.pkg\n");
  return 1;
}

}  // namespace

// The package is built completely in memory before the output is opened. Every failure after the
// arguments are accepted removes the output path, so a package left by an earlier run does not
// outlive a failed one.
int main(int argc, char** argv) {
  std::string in, out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // When -o is the last argument it has no path to take, so it falls through to the
    // unknown-option branch.
    if (a == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "velasm: unknown option %s\n", a.c_str());
      return Usage();
    } else if (in.empty()) {
      in = a;
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty()) return Usage();

  std::string source;
  if (!pkgformat::ReadWholeFile(in, source)) {
    std::fprintf(stderr, "%s:1:1: cannot open the file\n", in.c_str());
    std::remove(out.c_str());
    return 1;
  }

  pkgformat::Package pkg;
  velasm::ParseError err;
  std::vector<uint8_t> bytes;
  std::string writeError;
  if (!velasm::AssembleSource(source, pkg, err)) {
    std::fprintf(stderr, "%s:%d:%d: %s\n", in.c_str(), err.loc.line, err.loc.column,
                 err.message.c_str());
    std::remove(out.c_str());
    return 1;
  }
  if (!pkgformat::Write(pkg, bytes, &writeError)) {
    std::fprintf(stderr, "%s:1:1: %s\n", in.c_str(), writeError.c_str());
    std::remove(out.c_str());
    return 1;
  }
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing before the test flushes buffered bytes, so a late write error is seen too. A failed
  // open also ends up here, because the stream stays in its failed state.
  o.close();
  if (!o) {
    std::fprintf(stderr, "%s:1:1: cannot write %s\n", in.c_str(), out.c_str());
    std::remove(out.c_str());
    return 1;
  }
  return 0;
}
