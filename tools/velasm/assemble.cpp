// velasm: source text to package, the three stages in order.
#include "tools/pkgformat/pkgformat.h"
#include "tools/velasm/parser.h"

namespace velasm {

bool AssembleSource(std::string_view source, pkgformat::Package& pkg, ParseError& err) {
  std::vector<Token> tokens;
  LexError lexErr;
  if (!Lex(source, tokens, lexErr)) {
    err.loc = lexErr.loc;
    err.message = lexErr.message;
    return false;
  }
  File file;
  if (!Parse(tokens, file, err)) return false;
  return Lower(file, pkg, err);
}

}  // namespace velasm
