// The fatal error report and the common exit.
#pragma once
#include <cstdint>

// Writes the message (when not null) and the function stack to standard
// error, then Quit(1).
[[noreturn]] void Crash(const char* message);
// Two-piece report: the prefix (ending with a blank) goes to standard error
// first, then Crash with the name or path as the message.
[[noreturn]] void CrashWith(const char* prefix, const char* name);
// Releases the heap and package blocks and ends the process; standard
// output is flushed by the normal exit.
[[noreturn]] void Quit(int status);

#include <csetjmp>
// A program that goes on after a fatal error (the fuzz harness, velsh)
// points this at its one recovery point while the machine runs. Quit then
// writes out standard output and jumps there with status + 1 instead of
// ending the process; the heap and the packages stay. Nothing between the
// recovery point and Crash may own anything a jump would leak (the machine
// holds no such thing). Before the machine runs again the program calls
// ResetAfterFatalError.
extern jmp_buf* QuitRecovery;

// Empties the function stack and the reference stack, clears the built-in
// parameters and any pending interrupt, and undoes a slot addition that a
// fatal error cut short (see SlotBeingAdded), so that the heap holds only
// whole objects and the globals are as the failed run left them.
void ResetAfterFatalError();
