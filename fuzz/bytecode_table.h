// The table of interesting literal values of fuzz_bytecode, shared with
// the seed maker so that seeds can pick the entries their literals match.
#pragma once
#include <vector>
#include "tools/pkgformat/pkgformat.h"

// Appends the objects of the table to `pkg` and returns the table. sub0,
// sub1 and sub2 are CodeBlocks of the package (0, 1 and 2 arguments) that
// some entries refer to; the last entry is a frame of methods.
std::vector<pkgformat::Value> InterestingValues(pkgformat::Package& pkg, pkgformat::ObjectId sub0,
                                                pkgformat::ObjectId sub1, pkgformat::ObjectId sub2);
