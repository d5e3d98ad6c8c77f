// The String class test of the fast paths gives what SymbolMatchesString
// gives, asked once and again (the second answer is the remembered one).
#include "interp/symname.h"
#include "machine_fixture.h"

TEST_F(MachineTest, IsStringClassMatchesSymbolMatchesString) {
  const char* names[] = {"String", "string", "STRING", "Strin", "Strings", "StrinG", "Str\xC9ng", "S", "", "String\x01"};
  for (int round = 0; round < 2; round++) {
    for (const char* n : names) {
      Ref sym = Intern(n);
      EXPECT_EQ(IsStringClass(sym), SymbolMatchesString(sym, "String")) << n << " round " << round;
    }
  }
  EXPECT_FALSE(IsStringClass(IntegerToRef(3)));
  EXPECT_FALSE(IsStringClass(NewBinary(16, 's')));
}
