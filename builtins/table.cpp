// The table of built-in global functions and its dispatcher. Owns IgfnPar.
#include <cstdio>
#include <string_view>
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "interp/funcstack.h"
#include "memory/refstack.h"
#include "memory/symbol.h"

// Runs built-in global functions by name or by table index. CallIgfn resolves a symbol to an
// index, through a memo where one holds and otherwise through the hashed search, and checks the
// parameter count; CallIgfnAt starts from an index the caller already has. Both move the arguments
// from the reference stack into IgfnPar, where the built-ins read them, push the result and set
// IgfnPar back to nil.
Ref IgfnPar[3] = {NILREF, NILREF, NILREF};

// Alphabetical by lower-case name, "<<" and ">>" first, then the names that
// begin with "_".
constexpr IgfnEntry Igfn[kNumIgfn] = {
    {"<<", IgfnShl, 2},
    {">>", IgfnShr, 2},
    {"_Fatal", Igfn_Fatal, 1},
    {"_GetChar", Igfn_GetChar, 0},
    {"_HaikuDLClose", Igfn_HaikuDLClose, 1},
    {"_HaikuDLOpen", Igfn_HaikuDLOpen, 1},
    {"_PrintFrameMap", Igfn_PrintFrameMap, 1},
    {"_RealNumberStr", Igfn_RealNumberStr, 1},
    {"_SymbolName", Igfn_SymbolName, 1},
    {"Apply", IgfnApply, 2},
    {"BNot", IgfnBNot, 1},
    {"Chr", IgfnChr, 1},
    {"ExtractByte", IgfnExtractByte, 2},
    {"Floor", IgfnFloor, 1},
    {"GetSlot", IgfnGetSlot, 2},
    {"GetVariable", IgfnGetVariable, 2},
    {"HasSlot", IgfnHasSlot, 2},
    {"HasVariable", IgfnHasVariable, 2},
    {"Intern", IgfnIntern, 1},
    {"IsReadOnly", IgfnIsReadOnly, 1},
    {"mod", IgfnMod, 2},
    {"negate", IgfnNegate, 1},
    {"Ord", IgfnOrd, 1},
    {"Perform", IgfnPerform, 3},
    {"PrimClassOf", IgfnPrimClassOf, 1},
    {"Print", IgfnPrint, 1},
    {"Real", IgfnReal, 1},
    {"ReplaceObject", IgfnReplaceObject, 2},
    {"SetLength", IgfnSetLength, 2},
    {"StrLen", IgfnStrLen, 1},
    {"StuffByte", IgfnStuffByte, 3},
    {"Write", IgfnWrite, 1},
};
// Ties the kIgfn index constants to their rows: an entry inserted or moved without updating them
// stops the build.
static_assert(std::string_view(Igfn[kIgfnMod].name) == "mod" && std::string_view(Igfn[kIgfnStrLen].name) == "StrLen" &&
              std::string_view(Igfn[kIgfnPrimClassOf].name) == "PrimClassOf" &&
              std::string_view(Igfn[kIgfnSetLength].name) == "SetLength");

// The names' hashes, made on the first call: a name is compared only with
// the entries of its hash, which names that match ignoring case share.
static uint32_t IgfnHash[kNumIgfn];
static bool IgfnHashReady = false;

// Returns kNumIgfn when no entry matches, so the caller must test for that before indexing Igfn.
static int SearchIgfn(const char* text) {
  if (!IgfnHashReady) {
    for (int k = 0; k < kNumIgfn; k++) IgfnHash[k] = SymbolHash(Igfn[k].name);
    IgfnHashReady = true;
  }
  uint32_t hash = SymbolHash(text);
  int i = 0;
  while (i < kNumIgfn && (IgfnHash[i] != hash || !CStrEqual(text, Igfn[i].name))) i++;
  return i;
}

IgfnMemo IgfnMemos[64];

#ifdef VEL_LOOP_CHECK
// Runs the built-in a second time from args and demands the identical Ref, so a result in a newly
// allocated object would not pass. A function of the same name in FunctionsRef also fails the
// check.
void CheckIgfnAtOnce(Ref name, int i, uint32_t count, const Ref* args, Ref result) {
  GetSlotSearched(FunctionsRef, name);
  bool same = !GetSlotSuccess && IsSymbol(name);
  int j = 0;
  while (j < kNumIgfn && !CStrEqual(SymbolName(name), Igfn[j].name)) j++;
  same = same && i == j && uint32_t(Igfn[i].numParams) == count;
  if (same) {
    int32_t sp = RefSP;
    for (uint32_t w = 0; w < count; w++) IgfnPar[w] = args[w];
    Ref general = Igfn[i].function();
    IgfnPar[0] = IgfnPar[1] = IgfnPar[2] = NILREF;
    same = !TakeStartedCall() && general == result && RefSP == sp;
  }
  if (!same) Crash("CallIgfn check: a built-in's result given at once differs");
}
#endif

// The caller vouches for i and count; only the check build tests them.
void CallIgfnAt(Ref name, int i, uint32_t count) {
#ifdef VEL_LOOP_CHECK
  int j = 0;
  while (j < kNumIgfn && !CStrEqual(SymbolName(name), Igfn[j].name)) j++;
  if (i != j || uint32_t(Igfn[i].numParams) != count || RefSP + 1 < int32_t(count))
    Crash("CallIgfn check: the remembered entry differs");
#else
  (void)name;
#endif
  // RefSP indexes the top element: with RefSP 9 and count 2, sp is 7 and elements 8 and 9 become
  // IgfnPar[0] and IgfnPar[1].
  int32_t sp = RefSP - int32_t(count);
  for (uint32_t w = 0; w < count; w++) IgfnPar[w] = RefStack[sp + 1 + int32_t(w)];
  RefSP = sp;
  Ref r = Igfn[i].function();
  // When a started call is reported, r is not pushed.
  if (!TakeStartedCall()) PushRef(r);
  IgfnPar[0] = IgfnPar[1] = IgfnPar[2] = NILREF;
}

void CallIgfn(Ref name, uint32_t count) {
  const char* text = SymbolName(name);
  IgfnMemo& memo = IgfnMemoFor(name);
  int i;
  if (memo.sym == name && memo.epoch == SymbolEpoch && IsSymbol(name)) {
    i = memo.index;
  } else {
    i = SearchIgfn(text);
    // A miss is remembered too, as kNumIgfn, and the test below reports it again on a hit.
    if (IsSymbol(name)) memo = {name, SymbolEpoch, i};
  }
#ifdef VEL_LOOP_CHECK
  int j = 0;
  while (j < kNumIgfn && !CStrEqual(text, Igfn[j].name)) j++;
  if (i != j) Crash("CallIgfn check: the hashed search differs");
#endif
  if (i == kNumIgfn) CrashWith("CallIgfn: no built-in global function: ", text);
  // Tested before any pop, so a wrong count leaves the arguments on the stack.
  if (count != uint32_t(Igfn[i].numParams)) CrashWith("CallIgfn: wrong number of parameters for ", text);
  // The last argument is on top, so filling runs downwards: for three, IgfnPar[2], then [1], then
  // [0].
  for (int w = int(count) - 1; w >= 0; w--) IgfnPar[w] = PopRef();
  Ref r = Igfn[i].function();
  if (!TakeStartedCall()) PushRef(r);
  IgfnPar[0] = IgfnPar[1] = IgfnPar[2] = NILREF;
}
