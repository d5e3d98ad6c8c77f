// velasm on arbitrary source text. What assembles and writes must read
// back into a package that writes the same bytes (when no directive
// rewrote the directory), and veldump --asm of it must assemble to that
// package again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>
#include "tools/pkgformat/pkgformat.h"
#include "tools/velasm/parser.h"
#include "tools/veldump/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  pkgformat::Package pkg;
  velasm::ParseError err;
  if (!velasm::AssembleSource(source, pkg, err)) {
    if (err.message.empty()) __builtin_trap();  // a refusal must say why
    return 0;
  }
  std::vector<uint8_t> bytes;
  std::string werr;
  if (!pkgformat::Write(pkg, bytes, &werr)) return 0;
  // Very large files (a .size or big binaries) are only written, not
  // round-tripped: the text would be megabytes.
  if (bytes.size() > (1u << 16)) return 0;
  pkgformat::ReadResult r = pkgformat::Read(bytes);
  std::vector<uint8_t> direct;
  if (!pkgformat::Write(r.package, direct, nullptr)) return 0;
  // A .directory of another length is a directive that rewrites the
  // directory too: a name that does not fit is left out, and reads back as
  // no name.
  bool ownDirectory =
      !pkg.signature && !pkg.sizeField && !pkg.directorySize && !pkg.directoryLayout && !pkg.truncateTo;
  if (ownDirectory && direct != bytes) {
    fprintf(stderr, "the package read back writes other bytes\n--- source\n%.*s\n", int(size),
            reinterpret_cast<const char*>(data));
    __builtin_trap();
  }
  std::string text = veldump::DumpAsm(r, "fuzz.pkg");
  if (text.empty()) return 0;
  pkgformat::Package again;
  if (!velasm::AssembleSource(text, again, err)) {
    fprintf(stderr, "veldump --asm text does not assemble: %d:%d: %s\n%s\n", err.loc.line, err.loc.column,
            err.message.c_str(), text.c_str());
    __builtin_trap();
  }
  std::vector<uint8_t> bytes2;
  if (!pkgformat::Write(again, bytes2, &werr) || bytes2 != direct) {
    fprintf(stderr, "round trip gives other bytes\n--- source\n%.*s\n--- dump\n%s\n", int(size),
            reinterpret_cast<const char*>(data), text.c_str());
    __builtin_trap();
  }
  return 0;
}
