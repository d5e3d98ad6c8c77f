// Source positions in the fatal report.
//
// A function compiled with velc -g carries a sixth slot, debugInfo: a frame
// whose elements are the source file's name (a String), the source lines
// its positions name (a binary of class sourceLines) and its positions (a
// binary of class positions); tools/pkgformat/pkgformat.h describes the two
// binaries. The report reads them where they are, without allocating and
// without trusting them: every object it looks at must lie whole inside the
// used part of the heap or inside a package's part data, and every record
// inside its binary, or the entry is shown without positions.
#pragma once

// Writes the "Source positions:" section for function stack entries 0 to
// top: for each entry whose function carries positions, its file, line and
// column, the source line and a caret under the column. Writes nothing
// when no entry has any.
void PrintSourcePositions(int top);

// Set when the run is stopped between two instructions (the interrupt, as
// the instruction loop acts on it): the current entry's pc is then the
// instruction it would run next, and that is the one whose position is
// shown. Otherwise every entry's pc is just past the instruction that was
// running (for the entries below the current one, their call).
extern bool StoppedBetweenInstructions;
