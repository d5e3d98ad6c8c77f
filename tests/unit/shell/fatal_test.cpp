// The fatal report: message line, then the function stack from the
// outermost entry to the current one.
#include "machine_fixture.h"

namespace {

// Fills the function stack by hand, so no code has to run. FuncSP is the index of the current
// entry, hence 2 for three entries. Crash ends the process, so this may only be called inside a
// death test.
void ThreeEntriesThenCrash(const char* message) {
  FuncSP = 2;
  FuncStack[0] = FuncEntry{NILREF, 0xFF, NILREF, NILREF, NILREF, Intern("devInstallScript")};
  FuncStack[1] = FuncEntry{NILREF, 0x1000, NILREF, NILREF, NILREF, NILREF};
  FuncStack[2] = FuncEntry{NILREF, 3, NILREF, NILREF, NILREF, Intern("Inner")};
  Crash(message);
}

// The second entry's name is nil, which the report words as unknown.
const char kStack[] =
    "\nFunction stack:\n"
    "0: devInstallScript (next PC = 0xFF)\n"
    "1: function name unknown (next PC = 0x1000)\n"
    "2: Inner (next PC = 0x3)\n";

}  // namespace

TEST_F(MachineTest, CrashListsTheFunctionStackOutermostFirst) {
  EXPECT_EXIT(ThreeEntriesThenCrash("PushFunction: no method foo"), ::testing::ExitedWithCode(1),
              ::testing::Eq(std::string("PushFunction: no method foo\n") + kStack));
  // Without a message its line is dropped altogether, and the report starts with the blank line of
  // kStack.
  EXPECT_EXIT(ThreeEntriesThenCrash(nullptr), ::testing::ExitedWithCode(1), ::testing::Eq(std::string(kStack)));
}

TEST_F(MachineTest, CrashWithAnEmptyFunctionStackPrintsOnlyTheMessage) {
  // No entries means no "Function stack:" heading either.
  EXPECT_EXIT(Crash(nullptr), ::testing::ExitedWithCode(1), ::testing::Eq(std::string()));
  EXPECT_FATAL_REPORT(CrashWith("InstallPackage: can't open package ", "a.pkg"),
                      "InstallPackage: can't open package a.pkg");
  EXPECT_EXIT(Quit(0), ::testing::ExitedWithCode(0), ::testing::Eq(std::string()));
}
