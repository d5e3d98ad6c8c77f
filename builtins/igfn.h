// The built-in global functions: the table, the dispatcher and the
// parameter words. IgfnPar holds the running built-in's parameters (first
// argument in word 0) and nil at every other time; it is a root.
#pragma once
#include "memory/ref.h"

typedef Ref (*IgfnFunction)();

struct IgfnEntry {
  const char* name;
  IgfnFunction function;
  int numParams;
};

constexpr int kNumIgfn = 32;
extern const IgfnEntry Igfn[kNumIgfn];
extern Ref IgfnPar[3];

// May collect. Pops the arguments, runs the built-in, pushes its result
// unless it started a call.
void CallIgfn(Ref name, uint32_t count);

Ref IgfnShl();
Ref IgfnShr();
Ref Igfn_Fatal();
Ref Igfn_GetChar();
Ref Igfn_HaikuDLClose();
Ref Igfn_HaikuDLOpen();
Ref Igfn_PrintFrameMap();
Ref Igfn_RealNumberStr();
Ref Igfn_SymbolName();
Ref IgfnBNot();
Ref IgfnChr();
Ref IgfnExtractByte();
Ref IgfnFloor();
Ref IgfnGetSlot();
Ref IgfnGetVariable();
Ref IgfnHasSlot();
Ref IgfnHasVariable();
Ref IgfnIntern();
Ref IgfnIsReadOnly();
Ref IgfnMod();
Ref IgfnNegate();
Ref IgfnOrd();
Ref IgfnPrimClassOf();
Ref IgfnPrint();
Ref IgfnReal();
Ref IgfnReplaceObject();
Ref IgfnSetLength();
Ref IgfnStrLen();
Ref IgfnStuffByte();
Ref IgfnWrite();
