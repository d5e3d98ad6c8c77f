// The pkgformat reader and veldump on arbitrary file bytes: the readable
// dump, the problem list and the --asm text must come out for any file,
// and the --asm text must assemble to the package that the reader made of
// the file (the same bytes as writing that package directly).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "tools/pkgformat/pkgformat.h"
#include "tools/velasm/parser.h"
#include "tools/veldump/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  pkgformat::ReadResult r = pkgformat::Read(file);
  std::string text = veldump::DumpText(r, "fuzz.pkg");
  std::string problems = veldump::FormatProblems(r, "fuzz.pkg");
  if (!r.ok() && problems.empty()) __builtin_trap();  // an error that is not reported
  std::string source = veldump::DumpAsm(r, "fuzz.pkg");
  if (source.empty()) return 0;
  std::vector<uint8_t> direct;
  if (!pkgformat::Write(r.package, direct, nullptr)) return 0;
  pkgformat::Package again;
  velasm::ParseError err;
  if (!velasm::AssembleSource(source, again, err)) {
    fprintf(stderr, "veldump --asm text does not assemble: %d:%d: %s\n%s\n", err.loc.line, err.loc.column,
            err.message.c_str(), source.c_str());
    __builtin_trap();
  }
  std::vector<uint8_t> reassembled;
  std::string werr;
  if (!pkgformat::Write(again, reassembled, &werr)) {
    fprintf(stderr, "reassembled package does not write: %s\n%s\n", werr.c_str(), source.c_str());
    __builtin_trap();
  }
  if (reassembled != direct) {
    fprintf(stderr, "veldump --asm text assembles to other bytes\n%s\n", source.c_str());
    __builtin_trap();
  }
  return 0;
}
