// Crash and Quit: the report of every fatal error and the one exit.
#include "shell/fatal.h"
#include <cstdio>
#include <csetjmp>
#include <cstdlib>
#include "host/haiku.h"
#include "interp/funcstack.h"
#include "memory/heap.h"
#include "memory/symbol.h"
#include "package/loader.h"
#include "shell/positions.h"

void Crash(const char* message) {
  if (message) fprintf(stderr, "%s\n", message);
  // An entry still being built has no dependable contents, so the section is left out when it is
  // the only one.
  if (FuncSP != -1 && !(EntryUnderConstruction && FuncSP == 0)) {
    fputs("\nFunction stack:\n", stderr);
    // FuncSP can stand past the last entry after an overflow; the clamp keeps the loop inside
    // FuncStack.
    int top = FuncSP > kFuncStackSize - 1 ? kFuncStackSize - 1 : FuncSP;
    if (EntryUnderConstruction) top--;
    for (int i = 0; i <= top; i++) {
      Ref name = FuncStack[i].name;
      const char* text = IsSymbol(name) ? SymbolName(name) : "function name unknown";
      fprintf(stderr, "%d: %s (next PC = 0x%X)\n", i, text, unsigned(FuncStack[i].pc & 0xFFFF));
    }
    PrintSourcePositions(top);
  }
  Quit(1);
}

void CrashWith(const char* prefix, const char* name) {
  fputs(prefix, stderr);
  Crash(name);
}

jmp_buf* QuitRecovery = nullptr;

void Quit(int status) {
  if (QuitRecovery) {
    fflush(stdout);
    // The added 1 keeps status 0 distinct, as longjmp turns a value of 0 into 1: Quit(0) arrives
    // as 1, Crash as 2.
    longjmp(*QuitRecovery, status + 1);
  }
  if (OrigHeap) HaikuReleaseBlock(OrigHeap);
  for (int i = 0; i < NumPackages; i++) HaikuReleaseBlock(OrigPackage[i]);
  fflush(stdout);
  exit(status);
}
