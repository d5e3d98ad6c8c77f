// pkgformat: builders, the package writer, symbols and strings.
// The reader lives in reader.cpp, the opcode table in bytecode.cpp.
#include "tools/pkgformat/pkgformat.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pkgformat {

namespace {

// Overwrites bytes in a buffer that is already long enough; nothing is appended or checked here.
// PutBE32 below is the appending counterpart.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v >> 24);
  out[at + 1] = static_cast<uint8_t>(v >> 16);
  out[at + 2] = static_cast<uint8_t>(v >> 8);
  out[at + 3] = static_cast<uint8_t>(v);
}

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
uint32_t Align8(uint32_t n) { return (n + 7u) & ~7u; }

constexpr uint32_t kFourCC_xxxx = 0x78787878;
constexpr uint32_t kFourCC_form = 0x666F726D;
constexpr uint32_t kPartFlagsNOS = 0x1;  // a part of NewtonScript objects

}  // namespace

// ---------------------------------------------------------------------------
// Objects and builders.

uint32_t Object::PayloadSize() const {
  switch (kind) {
    case ObjectKind::Binary: return static_cast<uint32_t>(bytes.size());
    case ObjectKind::Slotted: return static_cast<uint32_t>(slots.size() * 4);
    // A Raw object's bytes include its header, so the header is taken off. One shorter than a
    // header counts as having no payload instead of wrapping to a huge size.
    case ObjectKind::Raw: return bytes.size() > kHeaderSize
                                     ? static_cast<uint32_t>(bytes.size() - kHeaderSize) : 0;
  }
  return 0;
}

uint32_t Object::WrittenSize() const {
  if (kind == ObjectKind::Raw) return static_cast<uint32_t>(bytes.size());
  return kHeaderSize + PayloadSize();
}

// The id is the index in the vector, so objects must not be removed or reordered once a Value
// points to them. Ids survive the growth of the vector; references to its elements may not.
ObjectId Package::Add(Object obj) {
  objects.push_back(std::move(obj));
  return static_cast<ObjectId>(objects.size() - 1);
}

ObjectId Package::AddSymbol(std::string_view symName) {
  // The lookup is by exact spelling although the hash ignores ASCII case, so "Foo" and "foo"
  // become two objects with equal hashes. Symbols appended directly through Add are not in this
  // map and would not be found.
  auto it = symbols_.find(symName);
  if (it != symbols_.end()) return it->second;
  Object obj;
  obj.cls = Value::Raw(kSymbolClassMarker);
  uint32_t h = SymbolHash(symName);
  // The payload is the hash, the name and a NUL, so "ab" takes 4 + 2 + 1 = 7 bytes. SymbolName
  // relies on this layout.
  obj.bytes = {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
               static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
  obj.bytes.insert(obj.bytes.end(), symName.begin(), symName.end());
  obj.bytes.push_back(0);
  ObjectId id = Add(std::move(obj));
  symbols_.emplace(std::string(symName), id);
  return id;
}

ObjectId Package::AddBinary(Value cls, std::vector<uint8_t> payload) {
  Object obj;
  obj.cls = cls;
  obj.bytes = std::move(payload);
  return Add(std::move(obj));
}

ObjectId Package::AddString(std::string_view utf8, bool terminate) {
  std::vector<uint8_t> payload;
  EncodeUtf16BE(utf8, terminate, payload);  // malformed bytes become U+FFFD
  // Sym may append the class symbol first, so one call can add two objects; use the returned id,
  // not a guess from the object count.
  Value cls = Sym("String");
  return AddBinary(cls, std::move(payload));
}

ObjectId Package::AddString16(std::u16string_view text, bool terminate) {
  std::vector<uint8_t> payload;
  // Code units are copied as they stand, so even an unpaired surrogate is kept, which AddString
  // has no way to express directly.
  for (char16_t c : text) {
    payload.push_back(static_cast<uint8_t>(c >> 8));
    payload.push_back(static_cast<uint8_t>(c));
  }
  if (terminate) payload.insert(payload.end(), {0, 0});
  Value cls = Sym("String");
  return AddBinary(cls, std::move(payload));
}

ObjectId Package::AddReal(double v) {
  Value cls = Sym("Real");
  return AddBinary(cls, EncodeReal(v));
}

ObjectId Package::AddArray(Value cls, std::vector<Value> elements) {
  Object obj;
  obj.kind = ObjectKind::Slotted;
  obj.flags = kFlagsArray;
  obj.cls = cls;
  obj.slots = std::move(elements);
  return Add(std::move(obj));
}

ObjectId Package::AddMap(const std::vector<std::string>& names, Value supermap) {
  // The supermap takes element 0, so the name of a frame's slot i is at element i + 1 of the map.
  std::vector<Value> elements{supermap};
  for (const std::string& n : names) elements.push_back(Sym(n));
  return AddArray(Value::Int(kMapClass), std::move(elements));
}

// The values must match the map's names in number and order; nothing here compares them.
ObjectId Package::AddFrameWithMap(ObjectId map, std::vector<Value> values) {
  Object obj;
  obj.kind = ObjectKind::Slotted;
  obj.flags = kFlagsFrame;
  obj.cls = Value::Ptr(map);
  obj.slots = std::move(values);
  return Add(std::move(obj));
}

ObjectId Package::AddFrame(const std::vector<std::pair<std::string, Value>>& slots) {
  std::vector<std::string> names;
  std::vector<Value> values;
  for (const auto& [n, v] : slots) {
    names.push_back(n);
    values.push_back(v);
  }
  // The map is made anew on each call, even for names used before. To share one between frames,
  // call AddMap once and AddFrameWithMap for each frame.
  ObjectId map = AddMap(names);
  return AddFrameWithMap(map, std::move(values));
}

ObjectId Package::AddRoot(Value partFrame) {
  ObjectId id = AddArray(Value::Nil(), {partFrame});
  // A later call replaces the root; the earlier array stays in the package as an ordinary object.
  root = id;
  return id;
}

ObjectId Package::AddCodeBlock(const CodeBlockContents& contents) {
  // This is a reference to the member, so the map made below is remembered for the next CodeBlock.
  // Blocks with five slots and with six need separate maps, as a map names exactly the slots of
  // its frames.
  std::optional<ObjectId>& map = contents.debugInfo ? debugCodeBlockMap_ : codeBlockMap_;
  if (!map) {
    std::vector<std::string> names{"class", "instructions", "literals", "argFrame", "numArgs"};
    if (contents.debugInfo) names.push_back("debugInfo");
    map = AddMap(names);
  }
  Value instructions = Value::Ptr(AddBinary(Sym("instructions"), contents.instructions));
  Value literals = Value::Ptr(AddArray(Sym("literals"), contents.literals));
  // The three fixed slots come first so that arguments start at kFirstArgIndex. With argument x
  // and local y, x is slot 3 and y is slot 4, the indexes that get-var and set-var use.
  std::vector<std::pair<std::string, Value>> argSlots{
      {"_nextArgFrame", Value::Nil()}, {"_parent", Value::Nil()}, {"_implementor", Value::Nil()}};
  for (const std::string& n : contents.argNames) argSlots.push_back({n, Value::Nil()});
  for (const std::string& n : contents.localNames) argSlots.push_back({n, Value::Nil()});
  Value argFrame = Value::Ptr(AddFrame(argSlots));
  // Locals are not counted here, though they lie in the same frame as the arguments.
  int32_t numArgs = contents.numArgs ? *contents.numArgs : static_cast<int32_t>(contents.argNames.size());
  Value cls = Sym("CodeBlock");
  // The order must follow the names given to the map above, since a value is tied to its name by
  // position alone.
  std::vector<Value> slots{cls, instructions, literals, argFrame, Value::Int(numArgs)};
  if (contents.debugInfo) slots.push_back(*contents.debugInfo);
  return AddFrameWithMap(*map, std::move(slots));
}

// ---------------------------------------------------------------------------
// Writer.

bool Write(const Package& pkg, std::vector<uint8_t>& out, std::string* error, Layout* layout) {
  // Every refusal returns through this helper, which lets the caller pass a null error.
  auto fail = [&](std::string msg) {
    if (error) *error = std::move(msg);
    return false;
  };
  const size_t n = pkg.objects.size();
  if (!pkg.root) return fail("package has no root object");
  if (*pkg.root >= n) return fail("root object " + std::to_string(*pkg.root) + " does not exist");
  if (pkg.signature && pkg.signature->size() != 8)
    return fail("signature must be 8 bytes, not " + std::to_string(pkg.signature->size()));

  std::vector<uint8_t> nameBytes;
  EncodeUtf16BE(pkg.name, true, nameBytes);
  // The name begins at 48 + 4 + 32 = 84. The default "vel" takes 8 bytes with its final 0, ending
  // at 92, which is rounded up to a directory of 96 bytes.
  const uint32_t varDataStart = kDirectoryHeaderSize + 4 + kPartEntrySize;
  // The name's length goes into a 16-bit field.
  if (nameBytes.size() > 0xFFFF) return fail("package name is too long");
  const uint32_t fullDirSize = Align8(varDataStart + static_cast<uint32_t>(nameBytes.size()));
  const uint32_t dirSize = pkg.directoryLayout ? *pkg.directoryLayout : fullDirSize;
  // The fixed fields are written unconditionally below, so a shorter directory would let them run
  // into the part data or past the buffer.
  if (dirSize < kDirectoryHeaderSize)
    return fail("directory of " + std::to_string(dirSize) + " bytes is smaller than its fixed fields (" +
                std::to_string(kDirectoryHeaderSize) + " bytes)");
  // What of the directory's variable part fits in the chosen length.
  const bool writeParts = dirSize >= varDataStart;
  // For the name "vel", a directory of 84 to 91 bytes gets the part entry without the name, and
  // one of 92 or more gets both.
  const bool writeName = writeParts && dirSize >= varDataStart + nameBytes.size();

  // Offsets: the root first, then the others in id order.
  std::vector<ObjectId> order{*pkg.root};
  for (ObjectId id = 0; id < n; ++id)
    if (id != *pkg.root) order.push_back(id);
  std::vector<uint32_t> offsets(n);
  // The running offset has 64 bits so that passing the 32-bit limit is seen by the check in the
  // loop instead of wrapping.
  uint64_t off = dirSize;
  for (ObjectId id : order) {
    const Object& obj = pkg.objects[id];
    // Raw objects bring their own header and an override replaces the computed size, so only the
    // remaining objects have to fit the field.
    if (obj.kind != ObjectKind::Raw && !obj.sizeOverride && obj.WrittenSize() > kMaxObjectSize)
      return fail("object " + std::to_string(id) + " is larger than the 24-bit size field allows");
    if (obj.sizeOverride && *obj.sizeOverride > kMaxObjectSize)
      return fail("size override of object " + std::to_string(id) + " does not fit in 24 bits");
    // Padding may fill the gap but not reach the next object: an object of 13 bytes leaves room
    // for 3.
    if (obj.padding.size() > Align8(obj.WrittenSize()) - obj.WrittenSize())
      return fail("padding of object " + std::to_string(id) + " is longer than the gap to the next 8-byte boundary");
    offsets[id] = static_cast<uint32_t>(off);
    // The step uses the real length even under a sizeOverride, so a false size word does not move
    // the objects that follow.
    off += Align8(obj.WrittenSize());
    if (off > 0xFFFFFFF0u) return fail("package is larger than 4 GB");
  }
  const uint32_t partEnd = static_cast<uint32_t>(off);
  const uint32_t fileSize = partEnd + static_cast<uint32_t>(pkg.trailing.size());

  // Turns a Value into the word for the file; an object at offset 96 is referred to as 97. It
  // needs the finished offset table, because a pointer may lead to an object written later. On a
  // missing target it returns false and leaves word alone.
  auto resolve = [&](const Value& v, uint32_t& word) {
    if (v.kind == Value::Kind::Word) {
      word = v.word;
      return true;
    }
    if (v.target >= n) return false;
    word = offsets[v.target] + 1;
    return true;
  };

  // Filling with zeros first gives the unwritten header fields and the gaps between objects their
  // value.
  out.assign(fileSize, 0);
  const char* sig = pkg.signature ? pkg.signature->data() : "package0";
  std::memcpy(out.data(), sig, 8);
  Put32(out, 8, kFourCC_xxxx);
  // 12 flags, 16 version, 20 copyright: zero
  Put16(out, 24, 0);
  // A length of 0 tells the reader of the directory that the name was left out.
  Put16(out, 26, writeName ? static_cast<uint16_t>(nameBytes.size()) : 0);
  const uint32_t sizeField = pkg.sizeField ? *pkg.sizeField : fileSize;
  Put32(out, kSizeFieldOffset, sizeField);
  Put32(out, kDirectorySizeOffset, pkg.directorySize ? *pkg.directorySize : dirSize);
  if (writeParts) {
    Put32(out, kDirectoryHeaderSize, 1);  // number of parts
    // The part entry describes the part data as the size field bounds it.
    const uint32_t entry = kDirectoryHeaderSize + 4;
    // With a size override below the directory size the subtraction would wrap, so the part is
    // given as empty.
    const uint32_t partSize = sizeField > dirSize ? sizeField - dirSize : 0;
    Put32(out, entry + 0, 0);  // offset from the start of the part data
    Put32(out, entry + 4, partSize);
    Put32(out, entry + 8, partSize);
    Put32(out, entry + 12, kFourCC_form);
    Put32(out, entry + 20, kPartFlagsNOS);
  }
  if (writeName) std::memcpy(out.data() + varDataStart, nameBytes.data(), nameBytes.size());

  for (ObjectId id : order) {
    const Object& obj = pkg.objects[id];
    const uint32_t at = offsets[id];
    // Padding is copied before the Raw case leaves the loop body, so it applies to objects of
    // every kind.
    if (!obj.padding.empty())
      std::memcpy(out.data() + at + obj.WrittenSize(), obj.padding.data(), obj.padding.size());
    if (obj.kind == ObjectKind::Raw) {
      std::memcpy(out.data() + at, obj.bytes.data(), obj.bytes.size());
      // Words inside a Raw object are not resolved; any pointers in it must already be file
      // offsets plus 1.
      continue;
    }
    const uint32_t size = obj.sizeOverride ? *obj.sizeOverride : obj.WrittenSize();
    // The size fills the upper 24 bits and the flags the low byte: a plain binary with 5 payload
    // bytes has size 17 and the word 0x1140.
    Put32(out, at, (size << 8) | obj.flags);
    Put32(out, at + 4, obj.reserved);
    uint32_t word;
    // A missing target is found only now, when out is already partly filled, so out is meaningful
    // only after a true return.
    if (!resolve(obj.cls, word))
      return fail("class of object " + std::to_string(id) + " points to missing object " +
                  std::to_string(obj.cls.target));
    Put32(out, at + 8, word);
    if (obj.kind == ObjectKind::Binary) {
      if (!obj.bytes.empty()) std::memcpy(out.data() + at + kHeaderSize, obj.bytes.data(), obj.bytes.size());
    } else {
      for (size_t i = 0; i < obj.slots.size(); ++i) {
        if (!resolve(obj.slots[i], word))
          return fail("slot " + std::to_string(i) + " of object " + std::to_string(id) +
                      " points to missing object " + std::to_string(obj.slots[i].target));
        Put32(out, at + kHeaderSize + 4 * i, word);
      }
    }
  }
  if (!pkg.trailing.empty())
    std::memcpy(out.data() + partEnd, pkg.trailing.data(), pkg.trailing.size());
  // Cutting comes last and can only shorten. The size field and the layout's fileSize still give
  // the full length, which is what makes the file look cut off.
  if (pkg.truncateTo && *pkg.truncateTo < out.size()) out.resize(*pkg.truncateTo);

  if (layout) {
    layout->directorySize = dirSize;
    layout->offsets = std::move(offsets);
    layout->fileSize = fileSize;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Symbols, strings, reals.

uint32_t SymbolHash(std::string_view name) {
  uint32_t sum = 0;
  for (char ch : name) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    // Addition ignores order, so "ab" and "ba" hash alike; equal hashes do not prove equal names.
    // Overflow wraps, as the hash is defined modulo 2^32.
    sum += c;
  }
  return sum * 0x9E3779B9u;
}

bool IsSymbol(const Object& obj) {
  // Raw objects are excluded because their class word lies in bytes, and cls says nothing about
  // what is written.
  return obj.kind != ObjectKind::Raw && obj.cls == Value::Raw(kSymbolClassMarker);
}

std::optional<std::string> SymbolName(const Object& obj) {
  // The least payload is 4 hash bytes and a NUL, which makes a symbol with an empty name.
  if (!IsSymbol(obj) || obj.kind != ObjectKind::Binary || obj.bytes.size() < 5)
    return std::nullopt;
  auto begin = obj.bytes.begin() + 4;
  // The name ends at the first NUL and bytes after it are ignored; with no NUL the object is not
  // accepted as a symbol.
  auto nul = std::find(begin, obj.bytes.end(), uint8_t{0});
  if (nul == obj.bytes.end()) return std::nullopt;
  return std::string(begin, nul);
}

std::optional<std::string> ClassName(const Package& pkg, const Object& obj) {
  // The target is checked because a package under construction may hold an id that does not exist.
  if (!obj.cls.IsPointer() || obj.cls.target >= pkg.objects.size()) return std::nullopt;
  return SymbolName(pkg.objects[obj.cls.target]);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  // Binary mode keeps line ends and package bytes unchanged. If opening fails, text keeps its old
  // content.
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  text = ss.str();
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool EncodeUtf16BE(std::string_view s, bool terminate, std::vector<uint8_t>& out) {
  bool ok = true;
  auto unit = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  };
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    int extra;
    // The lead byte's high bits tell how many continuation bytes follow, and its low bits start
    // the code point.
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else { unit(0xFFFD); ok = false; ++i; continue; }
    bool bad = false;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) { bad = true; break; }
      cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    // Only the lead byte is skipped, so decoding resumes at the very next byte: E2 41 gives U+FFFD
    // and then "A". A cut-off E2 82 gives two U+FFFD, as 82 cannot lead.
    if (bad) { unit(0xFFFD); ok = false; ++i; continue; }
    i += 1 + extra;
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split into two halves of 10. U+1F600 leaves
      // 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  if (terminate) unit(0);
  return ok;
}

std::vector<uint8_t> EncodeReal(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  std::vector<uint8_t> out(8);
  // Shifting from the top byte down makes the result independent of the host's byte order; 1.0
  // becomes 3F F0 and six zeros.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return out;
}

double DecodeReal(std::span<const uint8_t> payload) {
  uint64_t bits = 0;
  // Exactly 8 bytes are read without a check, so the caller must make sure of them; further bytes
  // are ignored.
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | payload[i];
  return std::bit_cast<double>(bits);
}

// ---------------------------------------------------------------------------
// Source positions.

namespace {
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// The caller must have checked that four bytes are there. The bytes are widened to unsigned before
// shifting so that a high bit does not land in the sign of an int.
uint32_t GetBE32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
}  // namespace

std::vector<uint8_t> EncodePositions(const std::vector<SourcePosition>& positions) {
  std::vector<uint8_t> out;
  // Records are written in the order given; the caller must supply them by ascending pc.
  for (const SourcePosition& p : positions) {
    PutBE32(out, p.pc);
    PutBE32(out, p.line);
    PutBE32(out, p.column);
  }
  return out;
}

std::optional<std::vector<SourcePosition>> DecodePositions(std::span<const uint8_t> payload) {
  // Checking the total once lets the loop read whole records without further tests. An empty
  // payload is valid and gives an empty list, not nullopt.
  if (payload.size() % kPositionRecordSize) return std::nullopt;
  std::vector<SourcePosition> out;
  for (size_t at = 0; at < payload.size(); at += kPositionRecordSize)
    out.push_back({GetBE32(payload, at), GetBE32(payload, at + 4), GetBE32(payload, at + 8)});
  return out;
}

std::vector<uint8_t> EncodeSourceLines(const std::vector<SourceLine>& lines) {
  std::vector<uint8_t> out;
  for (const SourceLine& l : lines) {
    PutBE32(out, l.line);
    PutBE32(out, static_cast<uint32_t>(l.text.size()));
    out.insert(out.end(), l.text.begin(), l.text.end());
  }
  return out;
}

std::optional<std::vector<SourceLine>> DecodeSourceLines(std::span<const uint8_t> payload) {
  std::vector<SourceLine> out;
  size_t at = 0;
  while (at < payload.size()) {
    // The test is on the bytes remaining, and at never passes the end, so the subtraction cannot
    // wrap.
    if (payload.size() - at < 8) return std::nullopt;
    uint32_t line = GetBE32(payload, at), length = GetBE32(payload, at + 4);
    at += 8;
    // Comparing with what remains, rather than adding length to at, keeps a huge stored length
    // from overflowing. A length of 0 is accepted and gives an empty line.
    if (payload.size() - at < length) return std::nullopt;
    out.push_back({line, std::string(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + length))});
    at += length;
  }
  return out;
}

}  // namespace pkgformat
