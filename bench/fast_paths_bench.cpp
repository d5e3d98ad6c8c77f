// Costs that must stay flat as the heap fills: Intern of an existing
// symbol, a call of a global function, a send found two _proto links up, a
// lookup in a frame of 1,000 slots and AddArraySlot on an array that has
// many live objects after it. Each runs with 1,000 and with 500,000 live
// objects in the heap (the second argument); compare the two rows.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>
#include "bench_support.h"
#include "interp/loop.h"
#include "prims/fqfn.h"

using namespace pkgformat;

namespace {
constexpr int32_t kHeap = 1 << 26;
const uint16_t kAddArraySlot = *FindFreqFunc("add-array-slot");

// Live objects at the end of the heap: a chain of one-slot arrays, each
// holding the one before, kept by the global `fill`.
void FillHeap(int32_t objects) {
  PushRef(Intern("fill"));
  PushRef(NILREF);
  for (int32_t i = 0; i < objects; i++) {
    ObjHeader* a = AllocateObject(4, kArrayFlags);
    a->classWord = NILREF;
    ObjectSlots(a)[0] = RefStack[RefSP];
    RefStack[RefSP] = PointerToRef(a);
  }
  SetSlot(GlobalsRef, RefStack[RefSP - 1], RefStack[RefSP]);
  RefSP = -1;
}

void BM_InternExisting(benchmark::State& state) {
  StartBenchMachine(kHeap);
  FillHeap(int32_t(state.range(0)));
  Intern("aNameInternedAfterTheFill");
  for (auto _ : state) benchmark::DoNotOptimize(Intern("aNameInternedAfterTheFill"));
  state.counters["objects"] = double(state.range(0));
}
BENCHMARK(BM_InternExisting)->Arg(1000)->Arg(500000);

ObjectId ReturnNilBlock(pkgformat::Package& pkg) {
  CodeBlockContents s;
  EncodeInstruction(s.instructions, kOpPushConstant, 2);
  EncodeInstruction(s.instructions, kOpSimple, kSimpleReturn);
  return pkg.AddCodeBlock(s);
}

void RunLoop(benchmark::State& state, Ref run, int32_t n) {
  for (auto _ : state) {
    RefSP = -1;
    PushRef(run);
    PushFunction(kInvoke, 0);
    InstructionLoop();
    benchmark::DoNotOptimize(PopRef());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
  state.counters["objects"] = double(state.range(0));
}

constexpr int32_t kCalls = 20000;

// call 0 of the global function f (in the functions frame), popping its nil.
void BM_GlobalCall(benchmark::State& state) {
  pkgformat::Package pkg;
  std::vector<uint8_t> body;
  EncodeInstruction(body, kOpPushLiteral, 1);
  EncodeInstruction(body, kOpCall, 0);
  EncodeInstruction(body, kOpSimple, kSimplePop);
  ObjectId run = LoopBlock(pkg, kCalls, body, {pkg.Sym("f")});
  ObjectId f = ReturnNilBlock(pkg);
  ObjectId part = pkg.AddFrame({{"run", Value::Ptr(run)}, {"f", Value::Ptr(f)}});
  pkg.AddRoot(Value::Ptr(part));
  StartBenchMachine(kHeap);
  Ref partRef = LoadBenchPackage(pkg);
  PushRef(partRef);
  SetSlot(FunctionsRef, Intern("f"), GetSlot(partRef, Intern("f")));
  partRef = PopRef();
  FillHeap(int32_t(state.range(0)));
  RunLoop(state, GetSlot(partRef, Intern("run")), kCalls);
}
BENCHMARK(BM_GlobalCall)->Arg(1000)->Arg(500000);

// send 0 of m to a frame whose method is two _proto links up.
void BM_SendAlongProto(benchmark::State& state) {
  pkgformat::Package pkg;
  ObjectId m = ReturnNilBlock(pkg);
  ObjectId top = pkg.AddFrame({{"m", Value::Ptr(m)}, {"a", Value::Int(1)}});
  ObjectId middle = pkg.AddFrame({{"_proto", Value::Ptr(top)}, {"b", Value::Int(2)}});
  ObjectId receiver = pkg.AddFrame({{"_proto", Value::Ptr(middle)}, {"c", Value::Int(3)}});
  std::vector<uint8_t> body;
  EncodeInstruction(body, kOpPushLiteral, 1);
  EncodeInstruction(body, kOpPushLiteral, 2);
  EncodeInstruction(body, kOpSend, 0);
  EncodeInstruction(body, kOpSimple, kSimplePop);
  ObjectId run = LoopBlock(pkg, kCalls, body, {Value::Ptr(receiver), pkg.Sym("m")});
  ObjectId part = pkg.AddFrame({{"run", Value::Ptr(run)}});
  pkg.AddRoot(Value::Ptr(part));
  StartBenchMachine(kHeap);
  Ref partRef = LoadBenchPackage(pkg);
  FillHeap(int32_t(state.range(0)));
  RunLoop(state, GetSlot(partRef, Intern("run")), kCalls);
}
BENCHMARK(BM_SendAlongProto)->Arg(1000)->Arg(500000);

// GetSlot of every slot of a heap frame in turn (range 1: the number of
// slots). The frame and its map are made directly, one map naming every
// slot, as a frame that had all its slots added one by one ends up.
void BM_LookupInLargeFrame(benchmark::State& state) {
  int32_t slots = int32_t(state.range(1));
  StartBenchMachine(kHeap);
  std::vector<Ref> names;
  ObjHeader* map = AllocateObject((slots + 1) * 4, kArrayFlags);
  map->classWord = IntegerToRef(2);
  for (int32_t i = 0; i <= slots; i++) ObjectSlots(map)[i] = NILREF;
  PushRef(PointerToRef(map));
  for (int32_t i = 0; i < slots; i++) {
    Ref sym = Intern(("slot" + std::to_string(i)).c_str());
    ObjectSlots(RefToObject(RefStack[RefSP]))[i + 1] = sym;
  }
  ObjHeader* frame = AllocateObject(slots * 4, kFrameFlags);
  frame->classWord = PopRef();
  for (int32_t i = 0; i < slots; i++) ObjectSlots(frame)[i] = IntegerToRef(i);
  SetSlot(GlobalsRef, Intern("big"), PointerToRef(frame));
  FillHeap(int32_t(state.range(0)));
  Ref f = GetSlot(GlobalsRef, Intern("big"));
  for (int32_t i = 0; i < slots; i++) names.push_back(Intern(("slot" + std::to_string(i)).c_str()));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetSlot(f, names[k]));
    if (++k == names.size()) k = 0;
  }
  state.counters["objects"] = double(state.range(0));
  state.counters["slots"] = double(slots);
}
BENCHMARK(BM_LookupInLargeFrame)
    ->Args({1000, 1000})->Args({500000, 1000})->Args({1000, 10})->Args({1000, 200000});

// AddArraySlot on an array made before the live objects: each iteration
// adds one slot (a fixed count of iterations, so both rows add as many).
void BM_AddArraySlot(benchmark::State& state) {
  StartBenchMachine(kHeap);
  PushRef(Intern("grown"));
  PushRef(IntegerToRef(0));
  PushRef(NILREF);
  InsMakeArray(0xFFFF);
  SetSlot(GlobalsRef, RefStack[RefSP - 1], RefStack[RefSP]);
  RefSP = -1;
  FillHeap(int32_t(state.range(0)));
  Ref grownSym = Intern("grown");
  int32_t i = 0;
  for (auto _ : state) {
    PushRef(GetSlot(GlobalsRef, grownSym));
    PushRef(IntegerToRef(i++));
    CallFqfn(kAddArraySlot);
    RefSP = -1;
  }
  state.counters["objects"] = double(state.range(0));
}
BENCHMARK(BM_AddArraySlot)->Arg(1000)->Arg(500000)->Iterations(3000000);
}  // namespace
