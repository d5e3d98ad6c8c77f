// The letters-only symbol test gives what SymbolMatchesString gives.
#include "interp/symname.h"
#include "machine_fixture.h"

TEST_F(MachineTest, SymbolIsLettersMatchesSymbolMatchesString) {
  const char* names[] = {"CodeBlock", "codeblock", "CODEBLOCK", "CodeBloc", "CodeBlocks", "CodeBlocK",
                         "CodeBlo\xEB", "C", "", "CodeBlock\x01"};
  for (const char* n : names) {
    Ref sym = Intern(n);
    EXPECT_EQ(SymbolIsLetters(sym, "codeblock", 9), SymbolMatchesString(sym, "CodeBlock")) << n;
  }
  EXPECT_FALSE(SymbolIsLetters(IntegerToRef(3), "codeblock", 9));
  EXPECT_FALSE(SymbolIsLetters(NewBinary(16, 'c'), "codeblock", 9));
}
