// velc: constant folding. Computes at compile time what the machine would
// compute at run time, with the machine's rules: integers wrap to 30 bits,
// "/" gives an integer only when exact, mod keeps the dividend's sign, the
// shift count is the low five bits.
#pragma once
#include <optional>
#include <string>

#include "tools/velc/ast.h"

namespace velc {

// Wraps a 64-bit result to the machine's 30-bit integers.
int32_t Wrap30(int64_t v);

// The value of `node` if it is a constant expression, else nullptr. Names
// must have been resolved (constants are Const nodes by then). Operations
// that would fail at run time (division by zero, adding a string) are not
// folded, so the run reports them as it would have. When `forConstant` is
// set, a concatenation of constants folds to a String, as a constant
// declaration needs; elsewhere the code generator builds a fresh String.
DatumPtr Fold(const Node* node, bool forConstant = false);

// The text that Stringer, and so '&', makes of a constant, or nullopt when
// only the run time can say (arrays, frames, magic pointers).
std::optional<std::u16string> DatumText(const Datum& d);

// The text of a real as the machine writes it ("%g", and its own texts for
// infinities and NaNs).
std::string RealText(double r);

}  // namespace velc
