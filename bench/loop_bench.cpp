// The instruction loop on a counting loop: locals, an integer add, a
// comparison and a branch per iteration.
#include <benchmark/benchmark.h>
#include "bench_support.h"
#include "interp/loop.h"





using namespace pkgformat;

static void BM_CountingLoop(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  pkgformat::Package pkg;
  CodeBlockContents s;
  auto& c = s.instructions;
  EncodeInstruction(c, kOpPushConstant, 0);
  EncodeInstruction(c, kOpSetVar, 3);
  uint32_t top = uint32_t(c.size());
  EncodeInstruction(c, kOpGetVar, 3);
  EncodeInstruction(c, kOpPushConstant, 4);  // integer 1
  EncodeInstruction(c, kOpFreqFunc, 0);      // add
  EncodeInstruction(c, kOpSetVar, 3);
  EncodeInstruction(c, kOpGetVar, 3);
  EncodeInstruction(c, kOpPushLiteral, 0);
  EncodeInstruction(c, kOpFreqFunc, 10);     // less than
  EncodeInstruction(c, kOpBranchIfTrue, uint16_t(top), true);
  EncodeInstruction(c, kOpGetVar, 3);
  EncodeInstruction(c, kOpSimple, kSimpleReturn);
  s.literals = {Value::Int(n)};
  s.localNames = {"i"};
  ObjectId cb = pkg.AddCodeBlock(s);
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
