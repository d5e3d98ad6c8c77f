// Makes the seed corpora from the test fixtures:
//   fuzz_seeds CORPUS_DIR FILE...
// Each .vasm is assembled: the package goes to corpus/loader and
// corpus/veldump, the text to corpus/velasm, and every CodeBlock of the
// package becomes an input of fuzz_bytecode (its instructions as the
// install script, its literals matched against the literal table). Each
// .ns goes to corpus/velc. A few hand-made bytecode inputs are added.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "fuzz/bytecode_table.h"
#include "tools/pkgformat/pkgformat.h"
#include "tools/velasm/parser.h"

namespace fs = std::filesystem;
using pkgformat::Package;
using pkgformat::Value;

namespace {

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The table as fuzz_bytecode builds it, in a package of its own.
struct Table {
  Package pkg;
  std::vector<Value> values;
  Table() {
    pkgformat::CodeBlockContents empty{{0x02}, {}, {}, {}, {}, {}};
    auto a = pkg.AddCodeBlock(empty), b = pkg.AddCodeBlock(empty), c = pkg.AddCodeBlock(empty);
    values = InterestingValues(pkg, a, b, c);
  }
};

// The kind-and-contents key of a value: the word itself, or for a pointer
// the class word and payload of the object (symbols by name).
std::string Key(const Package& pkg, const Value& v) {
  if (!v.IsPointer()) return "w" + std::to_string(v.word);
  const pkgformat::Object& o = pkg.objects[v.target];
  if (auto name = pkgformat::SymbolName(o)) return "s" + *name;
  if (o.kind == pkgformat::ObjectKind::Binary) {
    std::string cls = pkgformat::ClassName(pkg, o).value_or("?");
    return "b" + cls + ":" + std::string(o.bytes.begin(), o.bytes.end());
  }
  return "o" + std::to_string(o.flags) + ":" + std::to_string(o.slots.size());
}

uint8_t Select(const Table& table, const Package& pkg, const Value& v) {
  std::string key = Key(pkg, v);
  for (size_t i = 0; i < table.values.size() && i < 255; i++)
    if (Key(table.pkg, table.values[i]) == key) return uint8_t(i);
  return uint8_t(key.size() % table.values.size());
}

uint8_t SymbolSelector(const Table& table, const char* name) {
  for (size_t i = 0; i < table.values.size() && i < 255; i++)
    if (table.values[i].IsPointer() && pkgformat::SymbolName(table.pkg.objects[table.values[i].target]) == name)
      return uint8_t(i);
  fprintf(stderr, "fuzz_seeds: no symbol %s in the literal table\n", name);
  exit(1);
}

// flags: heap 4096, devInstallScript, 1 local; no second piece.
std::vector<uint8_t> BytecodeInput(const std::vector<uint8_t>& literals, const std::vector<uint8_t>& code,
                                   const std::vector<uint8_t>& sub = {}) {
  std::vector<uint8_t> in{uint8_t(4 << 3 | 1 << 6), uint8_t(literals.size())};
  in.insert(in.end(), literals.begin(), literals.end());
  in.push_back(uint8_t(sub.size()));
  in.insert(in.end(), sub.begin(), sub.end());
  in.insert(in.end(), code.begin(), code.end());
  return in;
}

void SeedsFromPackage(const Table& table, const Package& pkg, const fs::path& dir, const std::string& stem) {
  int n = 0;
  for (const pkgformat::Object& o : pkg.objects) {
    if (o.kind != pkgformat::ObjectKind::Slotted || o.flags != pkgformat::kFlagsFrame || o.slots.size() < 5) continue;
    if (!o.slots[0].IsPointer() || pkgformat::SymbolName(pkg.objects[o.slots[0].target]) != "CodeBlock") continue;
    if (!o.slots[1].IsPointer() || !o.slots[2].IsPointer()) continue;
    const pkgformat::Object& ins = pkg.objects[o.slots[1].target];
    const pkgformat::Object& lits = pkg.objects[o.slots[2].target];
    std::vector<uint8_t> selectors;
    for (size_t i = 0; i < lits.slots.size() && i < 32; i++) selectors.push_back(Select(table, pkg, lits.slots[i]));
    WriteFile(dir / (stem + "." + std::to_string(n++)), BytecodeInput(selectors, ins.bytes));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: fuzz_seeds CORPUS_DIR FILE...\n");
    return 1;
  }
  fs::path corpus = argv[1];
  for (const char* d : {"loader", "bytecode", "veldump", "velasm", "velc"}) fs::create_directories(corpus / d);
  Table table;
  for (int i = 2; i < argc; i++) {
    fs::path src = argv[i];
    std::string text;
    if (!pkgformat::ReadWholeFile(src.string(), text)) continue;
    // Names stay unique across folders: tests/e2e/gc/exact_fit.vasm -> gc_exact_fit.
    std::string stem = src.parent_path().filename().string() + "_" + src.stem().string();
    if (src.extension() == ".ns") {
      WriteFile(corpus / "velc" / (stem + ".ns"), std::vector<uint8_t>(text.begin(), text.end()));
      continue;
    }
    WriteFile(corpus / "velasm" / (stem + ".vasm"), std::vector<uint8_t>(text.begin(), text.end()));
    Package pkg;
    velasm::ParseError err;
    std::vector<uint8_t> bytes;
    if (!velasm::AssembleSource(text, pkg, err) || !pkgformat::Write(pkg, bytes, nullptr)) {
      fprintf(stderr, "fuzz_seeds: %s does not assemble, skipped\n", src.c_str());
      continue;
    }
    WriteFile(corpus / "loader" / (stem + ".pkg"), bytes);
    WriteFile(corpus / "veldump" / (stem + ".pkg"), bytes);
    SeedsFromPackage(table, pkg, corpus / "bytecode", stem);
  }
  // Hand-made bytecode: Print of an integer; a counted loop over local 5;
  // a send found along the part frame's _proto; an invoke of the second
  // piece found by find-var.
  fs::path bc = corpus / "bytecode";
  uint8_t print = SymbolSelector(table, "Print"), m = SymbolSelector(table, "m"), s0 = SymbolSelector(table, "s0");
  WriteFile(bc / "print", BytecodeInput({print}, {0x27, 0x00, 0x14, 0x18, 0x29, 0x02}));
  WriteFile(bc / "loop", BytecodeInput({}, {0x20, 0xA5, 0x7D, 0x27, 0x01, 0x90, 0xC7, 0x00, 0x0A, 0x6F, 0x00, 0x10,
                                            0x24, 0xB5, 0x00, 0x5A, 0x22, 0x02}));
  WriteFile(bc / "send", BytecodeInput({m}, {0x03, 0x18, 0x38, 0x02}, {0x24, 0x02}));
  WriteFile(bc / "invoke", BytecodeInput({s0}, {0x70, 0x30, 0x02}, {0x24, 0x02}));
  return 0;
}
