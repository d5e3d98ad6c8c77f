// velc on arbitrary source text (without the prelude, which would be
// compiled again for every input). A refusal must carry a message; a
// package that compiles must be one the loader accepts, and the listing
// of its functions (velc --listing) must come out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "tools/pkgformat/pkgformat.h"
#include "tools/velc/compiler.h"
#include "tools/velc/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velc::SourceFile source{"fuzz.ns", std::string(reinterpret_cast<const char*>(data), size)};
  velc::CompileOptions options;
  velc::Diagnostics diag;
  std::vector<uint8_t> out;
  std::vector<velc::FunctionListing> listings;
  if (!velc::CompileSource(source, options, diag, out, &listings)) {
    if (!diag.failed() || diag.Format().empty()) __builtin_trap();
    return 0;
  }
  pkgformat::ReadResult r = pkgformat::Read(out);
  if (!r.ok()) {
    fprintf(stderr, "velc wrote a package the loader refuses: %s\n", r.errors[0].message.c_str());
    __builtin_trap();
  }
  for (const velc::FunctionListing& f : listings)
    if (velc::FormatListing(f).empty()) __builtin_trap();
  return 0;
}
