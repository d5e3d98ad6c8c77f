// The fixed list of roots of the object memory, walked in one order by
// every rewrite and (with its own order) by the collector's marking.
#pragma once
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "interp/funcstack.h"
#include "memory/refstack.h"
#include "package/loader.h"

template <typename F> void ForEachRoot(F fn) {
  for (int i = 0; i <= RefSP; i++) fn(RefStack[i]);
  for (int i = 0; i <= FuncSP; i++) {
    FuncEntry& e = FuncStack[i];
    fn(e.function);
    fn(e.locals);
    fn(e.receiver);
    fn(e.implementor);
    fn(e.name);
  }
  for (int i = 0; i < 3; i++) fn(IgfnPar[i]);
  for (int i = 0; i < NumPackages; i++) fn(RemoveFrame[i]);
  UpdateGlobalPointers();
  fn(GlobalsRef);
  fn(FunctionsRef);
  fn(HostRoot);
}
