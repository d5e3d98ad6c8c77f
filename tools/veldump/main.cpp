// veldump: prints a package file for a person, or as velasm source.
//   veldump file.pkg         header, objects, disassembly
//   veldump --asm file.pkg   velasm text that assembles to the same package
// The file is checked the way the machine's loader checks it; what is wrong
// goes to standard error as path:offset: error: message, and any error
// makes the exit status 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/pkgformat/pkgformat.h"
#include "tools/veldump/dump.h"

int main(int argc, char** argv) {
  bool asmMode = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--asm") {
      asmMode = true;
    } else if (a == "-h" || a == "--help") {
      std::printf("usage: veldump [--asm] file.pkg\n");
      return 0;
    } else if (!path.empty() || (a.size() > 1 && a[0] == '-')) {
      std::fprintf(stderr, "usage: veldump [--asm] file.pkg\n");
      return 1;
    } else {
      path = a;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: veldump [--asm] file.pkg\n");
    return 1;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "%s: cannot open the file\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  pkgformat::ReadResult r = pkgformat::Read(bytes);
  std::string text = asmMode ? veldump::DumpAsm(r, path) : veldump::DumpText(r, path);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::string problems = veldump::FormatProblems(r, path);
  std::fflush(stdout);
  std::fwrite(problems.data(), 1, problems.size(), stderr);
  return r.ok() ? 0 : 1;
}
