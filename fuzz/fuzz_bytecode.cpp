// Whole runs of a well-formed package whose scripts are arbitrary bytecode.
// The package is built with pkgformat for every input: the install script's
// instructions are input bytes, its literals are picked by input bytes from
// a table of interesting values (every kind of immediate, symbols the
// machine treats specially, Strings, Reals, arrays, frames with _proto and
// _parent chains and bad maps, CodeBlocks with various argument counts and
// defects, HaikuFunction frames, iterator-shaped arrays), and a second piece
// of input bytecode becomes CodeBlocks of 0, 1 and 2 arguments (and the
// remove script) reachable from the literals and the part frame. All of
// these are package objects, so read-only. The run has a small heap and an
// instruction budget.
//
// Input layout:
//   byte 0    flags: bit 0 form (_VelInstallScript) instead of
//             devInstallScript, bit 1 -G, bit 2 a remove script, bits 3-5
//             the heap size, bits 6-7 the number of locals (0, 1, 3, 6)
//   byte 1    number of literals (mod 33)
//   then      one selector byte per literal (index into the table; 255:
//             the next 4 bytes are a raw word, made non-pointer)
//   then      the length L of the second piece, then its L bytes
//   the rest  the install script's instructions
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "fuzz/bytecode_table.h"
#include "fuzz/vel_run.h"
#include "tools/pkgformat/pkgformat.h"

using pkgformat::CodeBlockContents;
using pkgformat::Object;
using pkgformat::ObjectId;
using pkgformat::ObjectKind;
using pkgformat::Package;
using pkgformat::Value;

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
};

struct Built {
  std::vector<uint8_t> bytes;
  VelRunOptions options;
};

bool BuildPackage(const uint8_t* data, size_t size, Built& out) {
  Input in{data, size};
  uint8_t flags = in.Byte();
  bool form = flags & 1;
  out.options.gcMessages = flags & 2;
  bool removeScript = flags & 4;
  static const int kHeaps[8] = {640, 1024, 1536, 2048, 4096, 8192, 16384, 65536};
  out.options.heapSize = kHeaps[(flags >> 3) & 7];
  static const int kLocals[4] = {0, 1, 3, 6};
  int numLocals = kLocals[flags >> 6];
  out.options.instructionBudget = 50000;

  int numLiterals = in.Byte() % 33;
  struct Selector {
    bool raw;
    uint32_t value;
  };
  std::vector<Selector> selectors;
  for (int i = 0; i < numLiterals; i++) {
    uint8_t s = in.Byte();
    if (s == 255) {
      uint32_t w = 0;
      for (int k = 0; k < 4; k++) w = (w << 8) | in.Byte();
      if ((w & 3) == 1) w |= 2;  // a pointer word would name no object
      selectors.push_back({true, w});
    } else {
      selectors.push_back({false, s});
    }
  }
  size_t subLength = in.Byte();
  if (subLength > in.n) subLength = in.n;
  std::vector<uint8_t> sub(in.p, in.p + subLength);
  in.p += subLength;
  in.n -= subLength;
  std::vector<uint8_t> main(in.p, in.p + in.n);

  // The table is built once; each input copies it and fills in the
  // instructions of the second piece and the literals.
  static Package base;
  static ObjectId literals, sub0, sub1, sub2;
  static std::vector<Value> table;
  static int baseLocals = -1;
  auto fuzzed = [&](Package& pkg, std::vector<uint8_t> code, std::vector<std::string> args) {
    CodeBlockContents contents{std::move(code), {}, std::move(args), {}, {}, {}};
    for (int i = 0; i < numLocals; i++) contents.localNames.push_back("l" + std::to_string(i));
    ObjectId id = pkg.AddCodeBlock(contents);
    pkg.objects[id].slots[2] = Value::Ptr(literals);
    return id;
  };
  if (baseLocals != numLocals) {
    base = Package();
    literals = base.AddArray(base.Sym("literals"), {});
    sub0 = fuzzed(base, {}, {});
    sub1 = fuzzed(base, {}, {"a"});
    sub2 = fuzzed(base, {}, {"a", "b"});
    table = InterestingValues(base, sub0, sub1, sub2);
    baseLocals = numLocals;
  }
  Package pkg = base;
  for (ObjectId id : {sub0, sub1, sub2}) pkg.objects[pkg.objects[id].slots[1].target].bytes = sub;
  std::vector<Value>& lits = pkg.objects[literals].slots;
  for (const Selector& s : selectors) lits.push_back(s.raw ? Value::Raw(s.value) : table[s.value % table.size()]);

  ObjectId protoFrame = pkg.AddFrame({{"inherited", Value::Int(42)}, {"m", Value::Ptr(sub0)}});
  std::vector<std::pair<std::string, Value>> slots;
  if (form) {
    ObjectId install = fuzzed(pkg, main, {"remove"});
    std::vector<std::pair<std::string, Value>> formSlots{{"_VelInstallScript", Value::Ptr(install)},
                                                         {"_proto", Value::Ptr(protoFrame)}};
    if (removeScript) formSlots.push_back({"_VelRemoveScript", Value::Ptr(sub1)});
    slots.push_back({"theForm", Value::Ptr(pkg.AddFrame(formSlots))});
  } else {
    ObjectId install = fuzzed(pkg, main, {"part", "remove"});
    slots.push_back({"devInstallScript", Value::Ptr(install)});
    if (removeScript) slots.push_back({"devRemoveScript", Value::Ptr(sub1)});
    slots.push_back({"_proto", Value::Ptr(protoFrame)});
  }
  slots.push_back({"s0", Value::Ptr(sub0)});
  slots.push_back({"s1", Value::Ptr(sub1)});
  slots.push_back({"s2", Value::Ptr(sub2)});
  slots.push_back({"p", table[table.size() - 1]});
  pkg.AddRoot(Value::Ptr(pkg.AddFrame(slots)));
  std::string error;
  return pkgformat::Write(pkg, out.bytes, &error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VelRunInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Built built;
  if (!BuildPackage(data, size, built)) __builtin_trap();  // the builder itself is wrong
  RunVelOnPackage(built.bytes.data(), built.bytes.size(), built.options);
  return 0;
}
