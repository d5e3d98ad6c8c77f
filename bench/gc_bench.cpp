// Collection time as the heap and the live data grow: a chain of live
// frames reachable from a global, with as many dead frames between them.
#include <benchmark/benchmark.h>
#include "bench_support.h"
#include "frames/frame.h"

static void FillHeap(int32_t live) {
  Ref chain = Intern("chain");
  PushRef(chain);
  PushRef(NILREF);  // the chain so far
  for (int32_t i = 0; i < live; i++) {
    MakeEmptyFrame();  // garbage
    RefSP--;
    MakeEmptyFrame();
    Ref f = PopRef();
    PushRef(f);
    SetSlot(f, RefStack[RefSP - 2], RefStack[RefSP - 1]);
    f = PopRef();
    RefStack[RefSP] = f;
  }
  SetSlot(GlobalsRef, RefStack[RefSP - 1], RefStack[RefSP]);
  RefSP = -1;
}

static void BM_Collect(benchmark::State& state) {
  int32_t heap = int32_t(state.range(0));
  int32_t live = int32_t(state.range(1));
  UseReferenceCollector = state.range(2) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    StartBenchMachine(heap);
    FillHeap(live);
    state.ResumeTiming();
    GCEntryPoint();
  }
  state.counters["live"] = double(live);
  state.counters["heap"] = double(heap);
  state.SetLabel(UseReferenceCollector ? "reference" : "fast");
  UseReferenceCollector = false;
}
// Arguments: heap bytes, live frames, 1 for the reference algorithm.
BENCHMARK(BM_Collect)
    ->Args({8192, 20, 1})->Args({8192, 20, 0})
    ->Args({65536, 100, 1})->Args({65536, 100, 0})
    ->Args({65536, 400, 1})->Args({65536, 400, 0})
    ->Args({262144, 400, 0})->Args({262144, 1600, 0})->Args({4194304, 20000, 0})
    ->Unit(benchmark::kMicrosecond);
