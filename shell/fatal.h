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

#ifdef VEL_FUZZ
#include <csetjmp>
// When set, Quit jumps here with status + 1 instead of exiting.
extern jmp_buf* FuzzExit;
#endif
