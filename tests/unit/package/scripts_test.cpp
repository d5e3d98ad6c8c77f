// Starting the install and remove scripts of loaded packages, and what the
// machine holds (function stack, reference stack, remove frame) around each
// script run.
#include "interp/loop.h"
#include "machine_fixture.h"

namespace {

using pkgformat::Value;

// A CodeBlock whose bytecode is 22 02: push nil, return.
pkgformat::ObjectId ReturnsNil(pkgformat::Package& pkg, std::vector<std::string> args) {
  pkgformat::CodeBlockContents contents;
  contents.instructions = {0x22, 0x02};
  contents.argNames = std::move(args);
  return pkg.AddCodeBlock(contents);
}

// A package whose part frame has devInstallScript and, as asked, a
// devRemoveScript slot (a method, or nil), or a form holding the scripts.
enum class Remove { None, Method, SlotNil };
struct Made {
  pkgformat::Package pkg;
  pkgformat::ObjectId part = 0, form = 0;
};
Made MakePackage(bool withForm, Remove remove) {
  Made m;
  std::vector<std::pair<std::string, Value>> scripts;
  if (withForm) {
    scripts.push_back({"_VelInstallScript", Value::Ptr(ReturnsNil(m.pkg, {"remove"}))});
    if (remove == Remove::Method) scripts.push_back({"_VelRemoveScript", Value::Ptr(ReturnsNil(m.pkg, {"remove"}))});
    if (remove == Remove::SlotNil) scripts.push_back({"_VelRemoveScript", Value::Nil()});
    m.form = m.pkg.AddFrame(scripts);
    m.part = m.pkg.AddFrame({{"theForm", Value::Ptr(m.form)}});
  } else {
    scripts.push_back({"devInstallScript", Value::Ptr(ReturnsNil(m.pkg, {"part", "remove"}))});
    if (remove == Remove::Method) scripts.push_back({"devRemoveScript", Value::Ptr(ReturnsNil(m.pkg, {"remove"}))});
    if (remove == Remove::SlotNil) scripts.push_back({"devRemoveScript", Value::Nil()});
    m.part = m.pkg.AddFrame(scripts);
  }
  m.pkg.AddRoot(Value::Ptr(m.part));
  return m;
}

}  // namespace

// The install script of a part frame without a form: one entry, the part
// frame as receiver and first argument, the remove frame as second. Its
// bytecode 22 02 returns nil, and as the outermost function its return ends
// the loop with that nil as the only thing on the reference stack.
TEST_F(MachineTest, OutermostReturnLeavesItsResultOnTheStack) {
  Made m = MakePackage(false, Remove::None);
  std::vector<Ref> objs = LoadTestPackage(m.pkg);
  ASSERT_FALSE(objs.empty());
  Ref part = objs[m.part];
  InitInstallScript(0);
  ASSERT_EQ(FuncSP, 0);
  EXPECT_EQ(RefSP, -1);  // the arguments and the receiver are in the arg frame
  const FuncEntry& e = FuncStack[0];
  EXPECT_TRUE(SymbolMatchesString(e.name, "devInstallScript"));
  EXPECT_EQ(e.receiver, part);
  EXPECT_EQ(e.pc, 0u);
  Ref* locals = ObjectSlots(RefToObject(e.locals));
  EXPECT_EQ(locals[1], part);
  EXPECT_EQ(locals[3], part);
  EXPECT_EQ(locals[4], RemoveFrame[0]);

  // The remove frame: a heap frame with no slots, its map a one-element
  // array of class 2 whose supermap is nil.
  Ref rf = RemoveFrame[0];
  ASSERT_TRUE(IsFrame(rf));
  EXPECT_FALSE(IsReadOnly(rf));
  EXPECT_EQ(GetNumSlots(RefToObject(rf)), 0u);
  Ref map = RefToObject(rf)->classWord;
  ASSERT_TRUE(IsArray(map));
  EXPECT_EQ(GetNumSlots(RefToObject(map)), 1u);
  EXPECT_EQ(RefToObject(map)->classWord, IntegerToRef(2));
  EXPECT_EQ(ObjectSlots(RefToObject(map))[0], NILREF);

  InstructionLoop();
  EXPECT_EQ(FuncSP, -1);
  ASSERT_EQ(RefSP, 0);
  EXPECT_EQ(RefStack[0], NILREF);
}

// A remove call that finds no method (no slot, or a slot holding nil, under
// either message) leaves no entry, so the loop is not run, and a single nil
// on the reference stack; one that finds its method leaves one entry whose
// only argument is the remove frame.
TEST(RemoveScript, StartsAnEntryOnlyWhenTheMethodIsThere) {
  struct Case { bool form; Remove remove; bool started; } cases[] = {
      {false, Remove::None, false}, {false, Remove::SlotNil, false}, {false, Remove::Method, true},
      {true, Remove::None, false},  {true, Remove::SlotNil, false},  {true, Remove::Method, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.form ? "form" : "part frame") << ", remove " << int(c.remove));
    StartMachine();
    Made m = MakePackage(c.form, c.remove);
    std::vector<Ref> objs = LoadTestPackage(m.pkg);
    ASSERT_FALSE(objs.empty());
    InitInstallScript(0);
    ASSERT_EQ(FuncSP, 0);
    EXPECT_EQ(FuncStack[0].receiver, objs[c.form ? m.form : m.part]);
    InstructionLoop();
    PushRef(IntegerToRef(99));  // left over from the install script: discarded
    EXPECT_EQ(InitRemoveScript(0), c.started);
    if (c.started) {
      ASSERT_EQ(FuncSP, 0);
      EXPECT_EQ(RefSP, -1);
      const FuncEntry& e = FuncStack[0];
      EXPECT_TRUE(SymbolMatchesString(e.name, c.form ? "_VelRemoveScript" : "devRemoveScript"));
      EXPECT_EQ(e.receiver, objs[c.form ? m.form : m.part]);
      EXPECT_EQ(ObjectSlots(RefToObject(e.locals))[3], RemoveFrame[0]);
      InstructionLoop();
      EXPECT_EQ(FuncSP, -1);
    } else {
      EXPECT_EQ(FuncSP, -1);
      ASSERT_EQ(RefSP, 0);
      EXPECT_EQ(RefStack[0], NILREF);
    }
  }
}

// Each package gets a remove frame of its own when its install script is
// prepared; until then its entry is nil.
TEST_F(MachineTest, EachPackageHasItsOwnRemoveFrame) {
  Made a = MakePackage(false, Remove::Method);
  Made b = MakePackage(true, Remove::Method);
  ASSERT_FALSE(LoadTestPackage(a.pkg).empty());
  ASSERT_FALSE(LoadTestPackage(b.pkg).empty());
  ASSERT_EQ(NumPackages, 2);
  EXPECT_EQ(RemoveFrame[0], NILREF);
  EXPECT_EQ(RemoveFrame[1], NILREF);
  for (int i = 0; i < 2; i++) {
    InitInstallScript(i);
    ASSERT_EQ(FuncSP, 0);
    InstructionLoop();
  }
  EXPECT_TRUE(IsFrame(RemoveFrame[0]));
  EXPECT_TRUE(IsFrame(RemoveFrame[1]));
  EXPECT_NE(RemoveFrame[0], RemoveFrame[1]);
}
