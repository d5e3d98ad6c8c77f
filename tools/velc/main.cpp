// velc: the NewtonScript compiler.
//   velc file.ns -o file.pkg [--no-prelude | --prelude FILE] [--listing] [-g] [-Werror]
// Errors are reported as file:line:column: message, with the offending
// line and a caret under the column, exit status 1 and no output file.
// Warnings are reported the same way, as file:line:column: warning:
// message, and the package is still written unless -Werror is given.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/pkgformat/pkgformat.h"
#include "tools/velc/compiler.h"
#include "tools/velc/listing.h"

namespace {

// Turns the command line into compile options, runs the compiler on one source file and writes the
// resulting bytes as a package. The order is strict: arguments are checked first, then the source
// and an optional prelude are read, then the compiler runs, and the output is opened only after
// success. Failures from reading the source onwards also remove the output path, so a package from
// an earlier run does not remain and pass for a new one. Messages go to stderr, while the listing
// and requested help go to stdout.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: velc file.ns -o file.pkg [options]\n"
               "  -o FILE         the package to write\n"
               "  --no-prelude    leave the prelude out of the package\n"
               "  --prelude FILE  link the prelude from FILE instead of the built-in one\n"
               "  --listing       print the bytecode of every function\n"
               "  -g, --debug     write source positions for the fatal report\n"
               "  -Werror         treat warnings as errors: write no package when there are any\n");
}


// The package is named after the output file without directory and last extension:
// "out/my.app.pkg" gives "my.app". A dot in first place is kept, so ".pkg" stays whole, and a path
// that ends in a slash leaves nothing and falls back to "vel".
std::string PackageName(const std::string& out) {
  size_t slash = out.find_last_of('/');
  std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base.empty() ? "vel" : base;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out, preludePath;
  bool usePrelude = true, listing = false, debug = false, warningsAreErrors = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option with a value is matched here only if another argument follows. When it comes last
    // it falls through to the branch below that reports the missing file name, so that branch must
    // stay before the one for unknown options.
    if (a == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--no-prelude") {
      usePrelude = false;
    } else if (a == "--prelude" && i + 1 < argc) {
      preludePath = argv[++i];
    } else if (a == "--listing") {
      listing = true;
    } else if (a == "-g" || a == "--debug") {
      debug = true;
    } else if (a == "-Werror") {
      warningsAreErrors = true;
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "-o" || a == "--prelude") {
      std::fprintf(stderr, "velc: %s needs a file name after it\n", a.c_str());
      Usage(stderr);
      return 1;
    } else if (!a.empty() && a[0] == '-') {
      // Anything that starts with '-' and was not matched above ends here, so a source file whose
      // name starts with '-' has to be given with a path, such as ./-a.ns.
      std::fprintf(stderr, "velc: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 1;
    } else if (in.empty()) {
      in = a;
    } else {
      std::fprintf(stderr, "velc: more than one source file (%s and %s)\n", in.c_str(), a.c_str());
      return 1;
    }
  }
  // Checked after the loop, since the source and -o may come in either order.
  if (in.empty() || out.empty()) {
    Usage(stderr);
    return 1;
  }
  if (!usePrelude && !preludePath.empty()) {
    std::fprintf(stderr, "velc: --no-prelude and --prelude cannot be used together\n");
    return 1;
  }

  velc::SourceFile source{in, {}};
  if (!pkgformat::ReadWholeFile(in, source.text)) {
    std::fprintf(stderr, "velc: cannot read %s\n", in.c_str());
    std::remove(out.c_str());
    return 1;
  }
  // Declared outside the block that fills it, because options keeps a pointer to it that must hold
  // until CompileSource returns.
  velc::SourceFile customPrelude;
  velc::CompileOptions options;
  options.packageName = PackageName(out);
  options.debug = debug;
  if (!preludePath.empty()) {
    customPrelude.name = preludePath;
    if (!pkgformat::ReadWholeFile(preludePath, customPrelude.text)) {
      std::fprintf(stderr, "velc: cannot read the prelude %s\n", preludePath.c_str());
      std::remove(out.c_str());
      return 1;
    }
    options.prelude = &customPrelude;
  } else if (usePrelude) {
    options.prelude = &velc::BuiltinPrelude();
  }
  // With --no-prelude the pointer is set to null explicitly, so the result does not depend on the
  // default in CompileOptions.
  if (!usePrelude) options.prelude = nullptr;

  velc::Diagnostics diag;
  std::vector<uint8_t> bytes;
  std::vector<velc::FunctionListing> listings;
  bool compiled = velc::CompileSource(source, options, diag, bytes, &listings);
  // Warnings are printed before the result is tested, so they appear whether or not the
  // compilation succeeded.
  std::fputs(diag.FormatWarnings().c_str(), stderr);
  if (!compiled) {
    std::fputs(diag.Format().c_str(), stderr);
    std::remove(out.c_str());
    return 1;
  }
  // This comes after the compile test, so real errors are reported as errors first. The bytes
  // exist at this point but are dropped.
  if (warningsAreErrors && diag.warningCount() > 0) {
    std::fprintf(stderr, "velc: -Werror: %zu warning%s treated as error%s, no package written\n",
                 diag.warningCount(), diag.warningCount() == 1 ? "" : "s",
                 diag.warningCount() == 1 ? "" : "s");
    std::remove(out.c_str());
    return 1;
  }
  // The listing is printed before the package is written, so it is still shown when the output
  // cannot be written.
  if (listing) {
    for (const velc::FunctionListing& f : listings) {
      std::fputs(velc::FormatListing(f).c_str(), stdout);
      std::fputs("\n", stdout);
    }
  }
  std::ofstream o(out, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream is closed before it is tested, because buffered bytes may be written only now and a
  // full disk would otherwise go unnoticed.
  o.close();
  if (!o) {
    std::fprintf(stderr, "velc: cannot write %s\n", out.c_str());
    std::remove(out.c_str());
    return 1;
  }
  return 0;
}
