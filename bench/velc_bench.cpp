// velc: compiling a large generated program, and the examples: the size
// of each compiled package and the time vel takes to run it, start-up and
// exit included.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/velc/compiler.h"

extern char** environ;

namespace {

// One block of 20 lines: a global function with locals, a for loop with
// an if and a break, a foreach over a frame, a closure, a while, a frame
// with a proto and a method, a send, an invoke, string concatenation, a
// repeat and an exists.
std::string Block(int n) {
  std::string k = std::to_string(n);
  return "// Block " + k + ": a little of everything.\n"
         "global Work" + k + "(items, limit)\n"
         "begin\n"
         "  local total := 0, names := [], best := nil;\n"
         "  for i := 0 to limit - 1 do begin\n"
         "    if items[i] > total then best := items[i]\n"
         "    else if items[i] = nil then break;\n"
         "    total := total + items[i] * " + k + "\n"
         "  end;\n"
         "  foreach key, v in {a: 1, b: 2, c: " + k + "} do\n"
         "    AddArraySlot(names, key);\n"
         "  local f := func(x) x + total;\n"
         "  while total > 100 do total := total div 2;\n"
         "  local shape := {_proto: gBase, size: " + k + ", Area: func() size * size};\n"
         "  total := shape:Area() + call f with (best);\n"
         "  Print(\"block\" && " + k + " & \": \" & total);\n"
         "  repeat total := total - 1 until total < 0;\n"
         "  if total exists then names else nil\n"
         "end;\n"
         "\n";
}

constexpr int kLinesPerBlock = 20;

std::string GeneratedSource(int lines) {
  std::string s;
  for (int i = 0; i < lines / kLinesPerBlock; ++i) s += Block(i);
  return s;
}

// Compiles the source once per iteration; size is the package's size.
bool TimeCompile(benchmark::State& state, const velc::SourceFile& source, const velc::CompileOptions& options,
                 size_t& size) {
  for (auto _ : state) {
    velc::Diagnostics diag;
    std::vector<uint8_t> out;
    if (!velc::CompileSource(source, options, diag, out)) {
      state.SkipWithError(diag.Format().c_str());
      return false;
    }
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  return true;
}

// The program compiled as velc compiles it, the built-in prelude linked.
void BM_CompileLines(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  velc::SourceFile source{"generated.ns", GeneratedSource(lines)};
  velc::CompileOptions options;
  options.prelude = &velc::BuiltinPrelude();
  size_t size = 0;
  if (!TimeCompile(state, source, options, size)) return;
  state.counters["lines"] = lines;
  state.counters["package_bytes"] = static_cast<double>(size);
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompileLines)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

std::string ReadText(const std::filesystem::path& p) {
  std::string text;
  pkgformat::ReadWholeFile(p.string(), text);
  return text;
}

struct Example {
  std::string name;
  std::filesystem::path source;
  std::filesystem::path input;  // NAME.txt beside it, given with -I
};

void BM_ExampleCompile(benchmark::State& state, const Example& e) {
  velc::SourceFile source{e.source.string(), ReadText(e.source)};
  velc::CompileOptions options;
  options.prelude = &velc::BuiltinPrelude();
  options.packageName = e.name;  // as velc names it from NAME.pkg
  size_t size = 0;
  if (!TimeCompile(state, source, options, size)) return;
  state.counters["package_bytes"] = static_cast<double>(size);
}

// Runs vel on the example's package, standard output to /dev/null, and
// waits for it; the exit status must be 0.
void BM_ExampleRun(benchmark::State& state, const Example& e) {
  velc::SourceFile source{e.source.string(), ReadText(e.source)};
  velc::CompileOptions options;
  options.prelude = &velc::BuiltinPrelude();
  options.packageName = e.name;
  velc::Diagnostics diag;
  std::vector<uint8_t> bytes;
  if (!velc::CompileSource(source, options, diag, bytes)) {
    state.SkipWithError(diag.Format().c_str());
    return;
  }
  std::string pkg = (std::filesystem::temp_directory_path() / ("vel-bench-" + e.name + ".pkg")).string();
  std::ofstream(pkg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  std::vector<std::string> args{VEL_BINARY, pkg};
  if (!e.input.empty()) {
    args.push_back("-I");
    args.push_back(e.input.string());
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start vel");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("vel did not exit with status 0");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  std::filesystem::remove(pkg);
  state.counters["package_bytes"] = static_cast<double>(bytes.size());
}

// One compile and one run benchmark per examples/*.ns.
const bool kRegistered = [] {
  std::vector<Example> examples;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(VEL_EXAMPLES_DIR, ec)) {
    if (entry.path().extension() != ".ns") continue;
    Example e{entry.path().stem().string(), entry.path(), {}};
    std::filesystem::path input = entry.path();
    input.replace_extension(".txt");
    if (std::filesystem::exists(input)) e.input = input;
    examples.push_back(e);
  }
  std::sort(examples.begin(), examples.end(), [](const Example& a, const Example& b) { return a.name < b.name; });
  for (const Example& e : examples) {
    benchmark::RegisterBenchmark(("BM_ExampleCompile/" + e.name).c_str(), BM_ExampleCompile, e)
        ->Unit(benchmark::kMillisecond);
    // The time that counts is vel's, in another process: wall-clock time.
    benchmark::RegisterBenchmark(("BM_ExampleRun/" + e.name).c_str(), BM_ExampleRun, e)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
