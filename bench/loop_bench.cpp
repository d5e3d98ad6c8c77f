// The instruction loop on a counting loop: locals, an integer add, a
// comparison and a branch per iteration.
#include <benchmark/benchmark.h>
#include "bench_support.h"
#include "interp/loop.h"

using namespace pkgformat;

static void BM_CountingLoop(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  pkgformat::Package pkg;
  ObjectId cb = LoopBlock(pkg, n, {}, {});
  ObjectId pf = pkg.AddFrame({{"run", Value::Ptr(cb)}});
  pkg.AddRoot(Value::Ptr(pf));
  StartBenchMachine(8192);
  Ref part = LoadBenchPackage(pkg);
  Ref run = GetSlot(part, Intern("run"));
  for (auto _ : state) {
    RefSP = -1;
    PushRef(run);
    PushFunction(kInvoke, 0);
    InstructionLoop();
    benchmark::DoNotOptimize(PopRef());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n) * 8);
}
BENCHMARK(BM_CountingLoop)->Arg(100000);
