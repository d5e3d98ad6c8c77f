// CallIgfn and the parameter words: whatever the built-in and however many
// parameters it takes, IgfnPar holds nil again once the call is over, also
// after a built-in that started a NewtonScript call instead of returning a
// result. IgfnPar is a collector root, so a word left behind would keep
// its object alive and be rewritten by every later collection.
#include "machine_fixture.h"

namespace {

Ref String(const char* text) {
  size_t n = strlen(text);
  ObjHeader* o = AllocateObject(int32_t(2 * n), kBinaryFlags);
  o->classWord = Intern("String");
  uint8_t* p = static_cast<uint8_t*>(ObjectPayload(o));
  for (size_t i = 0; i < n; i++) {
    p[2 * i] = 0;
    p[2 * i + 1] = uint8_t(text[i]);
  }
  return PointerToRef(o);
}

void FillParams() { IgfnPar[0] = IgfnPar[1] = IgfnPar[2] = TRUEREF; }

void ExpectParamsNil() {
  for (int w = 0; w < 3; w++) EXPECT_EQ(IgfnPar[w], NILREF) << "word " << w;
}

}  // namespace

TEST_F(MachineTest, ParameterWordsAreNilAfterBuiltinsOfEveryParameterCount) {
  // Words the call does not use were not nil before it either.
  struct Case {
    const char* name;
    std::vector<Ref> args;
    Ref result;
  };
  Ref bytes = NewBinary(4, 0x11);
  const std::vector<Case> cases = {
      {"StrLen", {String("abcd")}, IntegerToRef(4)},
      {"mod", {IntegerToRef(-7), IntegerToRef(2)}, IntegerToRef(-1)},
      {"StuffByte", {bytes, IntegerToRef(1), IntegerToRef(0x41)}, NILREF},
  };
  for (const Case& c : cases) {
    FillParams();
    for (Ref a : c.args) PushRef(a);
    CallIgfn(Intern(c.name), uint32_t(c.args.size()));
    ASSERT_EQ(RefSP, 0) << c.name;
    EXPECT_EQ(PopRef(), c.result) << c.name;
    ExpectParamsNil();
  }
  EXPECT_EQ(static_cast<uint8_t*>(ObjectPayload(RefToObject(bytes)))[1], 0x41);
}

TEST_F(MachineTest, ParameterWordsAreNilAfterABuiltinThatStartedACall) {
  // Apply(f, []) of a CodeBlock of no arguments: the built-in pushes a
  // function stack entry for f and leaves no result of its own.
  Ref argFrame = MakeFrame({{"_nextArgFrame", NILREF}, {"_parent", NILREF}, {"_implementor", NILREF}});
  PushRef(argFrame);
  Ref instructions = NewBinary(1, 0x02);
  PushRef(instructions);
  Ref literals = NewArray({});
  instructions = PopRef();
  argFrame = PopRef();
  Ref fn = MakeFrame({{"class", Intern("CodeBlock")},
                      {"instructions", instructions},
                      {"literals", literals},
                      {"argFrame", argFrame},
                      {"numArgs", IntegerToRef(0)}});
  PushRef(fn);
  Ref args = NewArray({});
  fn = PopRef();
  FillParams();
  PushRef(fn);
  PushRef(args);
  CallIgfn(Intern("apply"), 2);
  EXPECT_EQ(RefSP, -1);  // no result pushed: the callee will supply it
  ASSERT_EQ(FuncSP, 0);
  EXPECT_EQ(FuncStack[0].function, fn);
  ExpectParamsNil();
}
