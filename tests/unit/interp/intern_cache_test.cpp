// Remembered interning and the letters-only symbol test: each gives what
// the plain function gives, and interning allocates exactly when Intern
// would.
#include "interp/symname.h"
#include "machine_fixture.h"
#include "memory/gc.h"

TEST_F(MachineTest, CachedInternAllocatesOnlyWhenInternWould) {
  InternCache cache{};
  uint8_t* before = NextFree;
  Ref a = CachedIntern(cache, "zorkName");
  EXPECT_GT(NextFree, before);  // there was no such symbol
  EXPECT_TRUE(SymbolMatchesString(a, "zorkName"));
  PushRef(a);  // keeps it alive
  before = NextFree;
  EXPECT_EQ(CachedIntern(cache, "zorkName"), a);
  EXPECT_EQ(Intern("ZORKNAME"), a);
  EXPECT_EQ(NextFree, before);
  PopRef();
}

TEST_F(MachineTest, CachedInternFollowsCollectionsAndMoves) {
  InternCache cache{};
  // Garbage before the symbol: the collection slides the symbol down.
  NewBinary(64, 0);
  Ref a = CachedIntern(cache, "movingName");
  PushRef(a);
  GCEntryPoint();
  Ref moved = RefStack[RefSP];
  EXPECT_NE(moved, a);
  EXPECT_EQ(CachedIntern(cache, "movingName"), moved);
  EXPECT_EQ(Intern("movingName"), moved);
  // Unreachable, it is collected; the next call makes it again, as Intern
  // would.
  PopRef();
  GCEntryPoint();
  uint8_t* before = NextFree;
  Ref again = CachedIntern(cache, "movingName");
  EXPECT_GT(NextFree, before);
  EXPECT_TRUE(SymbolMatchesString(again, "movingName"));
}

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
