// pkgformat reader: the model it rebuilds, and what it says about each way
// a package file can be malformed.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tools/pkgformat/pkgformat.h"

using namespace pkgformat;

namespace {

// Writes a small well-formed package, damages its bytes and checks what Read returns: a rebuilt
// model, errors or warnings. Base builds and writes the package, keeping the bytes and the Layout,
// so a test can find a word with at() and overwrite it with Put32, in big-endian order. Mentions
// then looks for a problem by text and offset, and All prints the problems when a check fails. Two
// tables of Malformed rows separate damage that must be refused from damage that only draws a
// warning; the last tests try truncation and random bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// root -> part frame {a: "str", b: 'sym}, and an unused map naming one slot.
struct Base {
  Package pkg;
  ObjectId root, part, map, str, sym, spare;
  Layout layout;
  std::vector<uint8_t> bytes;
  // The string and symbol come before the frame that points to them; the map's id is read from the
  // frame because AddFrame made the map. No object uses the spare map until a test points the
  // frame at it. A failed Write is recorded with EXPECT, since googletest's ASSERT macros cannot
  // be used in a constructor.
  Base() {
    str = pkg.AddString("str");
    sym = pkg.AddSymbol("sym");
    part = pkg.AddFrame({{"a", Value::Ptr(str)}, {"b", Value::Ptr(sym)}});
    map = pkg.objects[part].cls.target;
    root = pkg.AddRoot(Value::Ptr(part));
    spare = pkg.AddMap({"a"});
    std::string error;
    EXPECT_TRUE(Write(pkg, bytes, &error, &layout)) << error;
  }
  uint32_t at(ObjectId id) const { return layout.offsets[id]; }
};

// Text and offset have to match in the same problem; the right message at a wrong place does not
// count.
bool Mentions(const std::vector<Problem>& ps, const std::string& text, uint32_t offset) {
  for (const Problem& p : ps)
    if (p.message.find(text) != std::string::npos && p.offset == offset) return true;
  return false;
}

std::string All(const std::vector<Problem>& ps) {
  std::string s;
  for (const Problem& p : ps) s += std::to_string(p.offset) + ": " + p.message + "\n";
  return s;
}

}  // namespace

TEST(Reader, RebuildsTheModelAndWritesBackTheSameBytes) {
  Base b;
  ReadResult r = Read(b.bytes);
  ASSERT_TRUE(r.ok()) << All(r.errors);
  EXPECT_TRUE(r.warnings.empty()) << All(r.warnings);
  EXPECT_EQ(r.sizeField, b.bytes.size());
  EXPECT_EQ(r.directorySize, b.layout.directorySize);
  EXPECT_EQ(r.numParts, 1u);
  EXPECT_EQ(r.package.name, "vel");
  ASSERT_EQ(r.package.objects.size(), b.pkg.objects.size());
  // Read numbers objects in file order, so the root is 0 here whatever its id in Base. The checks
  // below pair the two numberings through offsets.
  ASSERT_EQ(r.package.root, 0u);
  EXPECT_EQ(r.offsets[0], b.at(b.root));

  // The part frame's slots point at the string and the symbol.
  const Object& root = r.package.objects[0];
  ASSERT_EQ(root.slots.size(), 1u);
  ASSERT_TRUE(root.slots[0].IsPointer());
  const Object& part = r.package.objects[root.slots[0].target];
  EXPECT_EQ(r.offsets[root.slots[0].target], b.at(b.part));
  ASSERT_EQ(part.kind, ObjectKind::Slotted);
  ASSERT_EQ(part.slots.size(), 2u);
  EXPECT_EQ(ClassName(r.package, r.package.objects[part.slots[0].target]), "String");
  EXPECT_EQ(SymbolName(r.package.objects[part.slots[1].target]), "sym");
  EXPECT_EQ(r.ObjectAt(b.at(b.str)), part.slots[0].target);
  // Eight bytes in lies the string's class word; ObjectAt answers only for the exact start of an
  // object.
  EXPECT_FALSE(r.ObjectAt(b.at(b.str) + 8));

  std::vector<uint8_t> again;
  ASSERT_TRUE(Write(r.package, again, nullptr));
  EXPECT_EQ(again, b.bytes);
}

TEST(Reader, KeepsWhatFollowsTheSizeFieldSoCraftedFilesWriteBack) {
  Base b;
  std::vector<uint8_t> longer = b.bytes;
  // The size field keeps its old value, so these five bytes lie beyond the package, which is a
  // warning and not an error. Read has to store them too, or writing back would lose them.
  longer.insert(longer.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
  ReadResult r = Read(longer);
  EXPECT_TRUE(r.ok()) << All(r.errors);
  EXPECT_TRUE(Mentions(r.warnings, "5 bytes longer than its size field", kSizeFieldOffset)) << All(r.warnings);
  std::vector<uint8_t> again;
  ASSERT_TRUE(Write(r.package, again, nullptr));
  EXPECT_EQ(again, longer);
}

TEST(Reader, KeepsPaddingThatIsNotZero) {
  Base b;
  std::vector<uint8_t> f = b.bytes;
  const uint32_t end = b.at(b.sym) + 12 + 8;  // 'sym: hash, "sym", NUL
  // The symbol takes 20 bytes and the next boundary is at 24, leaving a gap of four bytes; this is
  // the third of them.
  f[end + 2] = 0x5A;
  ReadResult r = Read(f);
  ASSERT_TRUE(r.ok()) << All(r.errors);
  std::optional<ObjectId> sym = r.ObjectAt(b.at(b.sym));
  ASSERT_TRUE(sym);
  EXPECT_EQ(r.package.objects[*sym].padding, (std::vector<uint8_t>{0, 0, 0x5A, 0}));
  std::vector<uint8_t> again;
  ASSERT_TRUE(Write(r.package, again, nullptr));
  EXPECT_EQ(again, f);
}

// One way to damage a file and the problem expected for it. mutate also gets the Base, to look up
// where objects lie. offset is a function because the expected place can depend on the layout,
// which is known only once a Base exists.
struct Malformed {
  const char* what;
  std::function<void(Base&, std::vector<uint8_t>&)> mutate;
  const char* message;
  std::function<uint32_t(const Base&)> offset;
};

TEST(Reader, ReportsEachMalformation) {
  auto at0 = [](const Base&) { return 0u; };
  auto fixed = [](uint32_t v) { return [v](const Base&) { return v; }; };
  // Faults in an object's size or a symbol's payload are expected at the object's start, faults in
  // a slot or class word at that word: slot b of the part frame is 12 + 4 = 16 bytes in. Pointers
  // are offsets plus 1, so 0x11 aims at offset 16, inside the directory, and the string's start +
  // 4 + 1 aims at its second header word.
  const Malformed cases[] = {
      {"empty file", [](Base&, std::vector<uint8_t>& f) { f.clear(); }, "not a package", at0},
      {"capital P", [](Base&, std::vector<uint8_t>& f) { f[0] = 'P'; }, "not a package", at0},
      {"package1", [](Base&, std::vector<uint8_t>& f) { f[7] = '1'; }, "not a \"package0\" package", fixed(7)},
      {"signature only", [](Base&, std::vector<uint8_t>& f) { f.resize(7); }, "not a \"package0\"", fixed(7)},
      {"header cut", [](Base&, std::vector<uint8_t>& f) { f.resize(40); }, "too short for the package directory",
       at0},
      {"file shorter than size",
       [](Base&, std::vector<uint8_t>& f) { Put32(f, kSizeFieldOffset, static_cast<uint32_t>(f.size() + 8)); },
       "shorter than its size field", fixed(kSizeFieldOffset)},
      {"truncated mid-object", [](Base& b, std::vector<uint8_t>& f) { f.resize(b.at(b.str) + 6); },
       "shorter than its size field", fixed(kSizeFieldOffset)},
      {"directory beyond size",
       [](Base&, std::vector<uint8_t>& f) { Put32(f, kDirectorySizeOffset, static_cast<uint32_t>(f.size() + 8)); },
       "is larger than the package size", fixed(kDirectorySizeOffset)},
      {"directory smaller than its header",
       [](Base&, std::vector<uint8_t>& f) { Put32(f, kDirectorySizeOffset, 40); },
       "smaller than the directory header", fixed(kDirectorySizeOffset)},
      {"empty part data",
       [](Base&, std::vector<uint8_t>& f) { Put32(f, kDirectorySizeOffset, static_cast<uint32_t>(f.size())); },
       "part data is empty", [](const Base& b) { return static_cast<uint32_t>(b.bytes.size()); }},
      {"part data too short for a header",
       [](Base& b, std::vector<uint8_t>& f) {
         f.resize(b.layout.directorySize + 8);
         // The size field is brought in line with the cut, or the file would count as shorter than
         // it says. The 8 bytes left are too few for a 12-byte header.
         Put32(f, kSizeFieldOffset, static_cast<uint32_t>(f.size()));
       },
       "object header at 96 runs past the end of the part data", fixed(96)},
      {"object smaller than its header",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.str), (8u << 8) | kFlagsBinary); },
       "smaller than its 12-byte header", [](const Base& b) { return b.at(b.str); }},
      {"object past the part data",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.sym), (0x10000u << 8) | kFlagsBinary); },
       "runs past the end of the part data", [](const Base& b) { return b.at(b.sym); }},
      {"slot into the middle of an object",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.part) + 12, b.at(b.str) + 4 + 1); },
       "is not the start of an object", [](const Base& b) { return b.at(b.part) + 12; }},
      {"slot into the directory",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.part) + 16, 0x11); },
       "points to offset 16, which is not the start", [](const Base& b) { return b.at(b.part) + 16; }},
      {"slot past the end",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.root) + 12, static_cast<uint32_t>(f.size() + 1)); },
       "is not the start of an object", [](const Base& b) { return b.at(b.root) + 12; }},
      {"class word nowhere",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.str) + 8, 0x1001); },
       "class word 0x00001001", [](const Base& b) { return b.at(b.str) + 8; }},
      {"frame map nowhere",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.part) + 8, b.at(b.part) + 5); },
       "class word", [](const Base& b) { return b.at(b.part) + 8; }},
      {"symbol without NUL",
       [](Base& b, std::vector<uint8_t>& f) { f[b.at(b.sym) + 12 + 4 + 3] = 'x'; },
       "has no NUL", [](const Base& b) { return b.at(b.sym); }},
      {"symbol too short for a name",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.sym), ((12u + 4u) << 8) | kFlagsBinary); },
       "too short for a hash and a name", [](const Base& b) { return b.at(b.sym); }},
      {"first object a binary",
       [](Base& b, std::vector<uint8_t>& f) { f[b.at(b.root) + 3] = kFlagsBinary; },
       "is not an array or frame with at least one slot", [](const Base& b) { return b.at(b.root); }},
      {"first object without slots",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.root), (12u << 8) | kFlagsArray); },
       "is not an array or frame with at least one slot", [](const Base& b) { return b.at(b.root); }},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh package for each row keeps one mutation from reaching the next.
    Base b;
    std::vector<uint8_t> f = b.bytes;
    c.mutate(b, f);
    ReadResult r = Read(f);
    EXPECT_FALSE(r.ok());
    // Other errors may come along; the expected one has to be among them.
    EXPECT_TRUE(Mentions(r.errors, c.message, c.offset(b))) << All(r.errors);
  }
}

// These files are accepted, and the oddity shows up as a warning. A fault in a map is expected at
// the frame that uses it, not at the map. Element 0 of a map, at + 12, is its supermap and element
// 1, at + 16, its first tag; 0x28 is the integer 10, the wrong kind for both. A map whose element
// 0 points to itself gives a chain without end, which the reader has to notice instead of
// following it.
TEST(Reader, WarnsAboutWhatLoadsButMisbehaves) {
  const Malformed cases[] = {
      {"stale symbol hash",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.sym) + 12, 0x12345678); },
       "stores the hash 0x12345678, not its SymbolHash", [](const Base& b) { return b.at(b.sym); }},
      {"unknown primitive class",
       [](Base& b, std::vector<uint8_t>& f) { f[b.at(b.str) + 3] = 0x50; },
       "flags 0x50, of no known primitive class", [](const Base& b) { return b.at(b.str); }},
      {"part frame an integer",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.root) + 12, 0x28); },
       "part frame (element 0 of the first object) is not a frame", [](const Base& b) { return b.at(b.root); }},
      {"supermap not an array",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.map) + 12, 0x28); },
       "a map in its chain is not an array", [](const Base& b) { return b.at(b.part); }},
      {"tag not a symbol",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.map) + 16, 0x28); },
       "has a tag (element 1) that is not a symbol", [](const Base& b) { return b.at(b.part); }},
      {"map names too few slots",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.part) + 8, b.at(b.spare) + 1); },
       "its map chain names 1 slots, but it has 2", [](const Base& b) { return b.at(b.part); }},
      {"map chain loops",
       [](Base& b, std::vector<uint8_t>& f) { Put32(f, b.at(b.map) + 12, b.at(b.map) + 1); },
       "its map chain loops", [](const Base& b) { return b.at(b.part); }},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    std::vector<uint8_t> f = b.bytes;
    c.mutate(b, f);
    ReadResult r = Read(f);
    EXPECT_TRUE(r.ok()) << All(r.errors);
    EXPECT_TRUE(Mentions(r.warnings, c.message, c.offset(b))) << All(r.warnings);
  }
}

TEST(Reader, EveryTruncationIsAnError) {
  Base b;
  // Stops one short of the full length. Losing just the last byte is an error too, because the
  // size field still gives the full size.
  for (size_t n = 0; n < b.bytes.size(); ++n) {
    std::vector<uint8_t> f(b.bytes.begin(), b.bytes.begin() + n);
    EXPECT_FALSE(Read(f).ok()) << "length " << n;
  }
}

// Random damage: whatever the reader accepts must be a consistent model,
// every pointer naming an object it parsed.
TEST(Reader, DamagedFilesGiveErrorsOrAConsistentModel) {
  Base b;
  // The fixed seed makes the damage repeatable, as the standard defines the sequence mt19937
  // produces.
  std::mt19937 rng(12345);
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> f = b.bytes;
    // One to four bytes per trial, in turn. A byte can be hit twice or get its old value back, so
    // fewer may really change.
    const int flips = 1 + trial % 4;
    for (int i = 0; i < flips; ++i) {
      size_t pos = rng() % f.size();
      f[pos] = static_cast<uint8_t>(rng());
    }
    ReadResult r = Read(f);
    if (!r.ok()) continue;
    ++accepted;
    const size_t n = r.package.objects.size();
    ASSERT_GT(n, 0u);
    ASSERT_EQ(r.offsets.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_GE(r.offsets[i], r.directorySize);
      // Alignment counts from the directory size the file states, which may be damaged itself, not
      // from the start of the file.
      EXPECT_EQ((r.offsets[i] - r.directorySize) % 8, 0u);
      const Object& o = r.package.objects[i];
      // WrittenSize includes the header, so this keeps the object's last byte within the size the
      // package claims.
      EXPECT_LE(r.offsets[i] + o.WrittenSize(), r.sizeField);
      for (const Value& v : o.slots)
        if (v.IsPointer()) {
          // target is an index into objects, so n or more would lead anyone who follows the
          // pointer out of range.
          EXPECT_LT(v.target, n);
        }
      const uint8_t prim = o.flags & kPrimClassMask;
      const bool converted = prim == kFlagsArray || prim == kFlagsFrame || prim == kFlagsBinary;
      // Looks at the class word in the damaged file itself: low bits 01 mark a pointer, and the
      // model must then hold a pointer too, not a raw word. Objects of other primitive classes are
      // exempt from this check.
      if (converted && (Get32(f, r.offsets[i] + 8) & 3) == 1) {
        EXPECT_TRUE(o.cls.IsPointer());
      }
    }
  }
  // Without this the test could pass with each file refused and nothing checked.
  EXPECT_GT(accepted, 0);  // some damage lands in padding or payload bytes
}
