// Value printing, console input, and the conversions between Strings and
// 8-bit text.
#pragma once
#include <cstdio>
#include "memory/ref.h"

// Writes the value's text; allocates nothing.
void PrintRef(Ref value, FILE* stream, bool printForm);
const char* RealNumberStr(Ref real);
// May collect. The text must not lie inside a heap object.
Ref StringFrom8Bit(const char* text);
void StringTo8Bit(Ref string, char* destination, uint32_t count);
