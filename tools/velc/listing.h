// velc: the listing, a disassembly of every compiled function for a
// person: its arg frame, its literals and its instructions.
#pragma once
#include <string>

#include "tools/velc/codegen.h"

namespace velc {

std::string FormatListing(const FunctionListing& f);

}  // namespace velc
