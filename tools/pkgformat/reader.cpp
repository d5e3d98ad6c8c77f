// pkgformat: the package reader. It walks the part data the way the
// machine's loader does (size words, 8-byte steps from the start of the
// part data), checks every header and pointer, and rebuilds the object
// model. It never reads outside the bytes it is given.
#include "tools/pkgformat/pkgformat.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace pkgformat {

namespace {

// Big-endian: the bytes 00 00 14 41 give 0x00001441. There is no bounds check, so the caller must
// have made sure that at + 3 lies inside b.
uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         uint32_t{b[at + 3]};
}

uint16_t Get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string Dec(uint64_t v) { return std::to_string(v); }

// Looks only at the bits under kPrimClassMask, so other bits set in the flags byte do not change
// the answer.
bool IsKnownClass(uint8_t flags) {
  uint8_t prim = flags & kPrimClassMask;
  return prim == kFlagsBinary || prim == kFlagsArray || prim == kFlagsFrame;
}

bool IsSlotted(uint8_t flags) {
  uint8_t prim = flags & kPrimClassMask;
  return prim == kFlagsArray || prim == kFlagsFrame;
}

const char* KindWord(uint8_t flags) {
  switch (flags & kPrimClassMask) {
    case kFlagsBinary: return "binary";
    case kFlagsArray: return "array";
    case kFlagsFrame: return "frame";
    default: return "object";
  }
}

// The package name from a directory laid out by Write; empty otherwise.
std::string RecoverName(std::span<const uint8_t> file, uint32_t dirSize, uint32_t numParts) {
  // The cap on the part count rejects an absurd count before it is used to place the name; the
  // sums after it are 64-bit, so they cannot wrap.
  if (numParts == 0 || numParts > 1000) return "";
  const uint64_t varStart = kDirectoryHeaderSize + 4 + uint64_t{numParts} * kPartEntrySize;
  // Both fields are read without a check here: Read calls this only once the file is known to hold
  // the whole directory header. The offset counts from varStart, the end of the part entries, not
  // from the start of the file.
  const uint32_t off = Get16(file, 24), len = Get16(file, 26);
  // The name is a run of 16-bit units, so its length must be even and hold at least the final 0.
  // It must also end inside both the directory and the file, as the directory size is itself only
  // a claim.
  if (len < 2 || len % 2 || varStart + off + len > dirSize || varStart + off + len > file.size())
    return "";
  std::string out;
  // Takes one big-endian unit per step. The bytes 00 41 00 42 00 00 with len 6 give "AB", returned
  // when the third unit is 0.
  for (uint64_t p = varStart + off; p + 1 < varStart + off + len; p += 2) {
    uint32_t c = Get16(file, p);
    if (c == 0) return out;
    AppendUtf8(out, c);
  }
  return "";  // no final 0: not a name we wrote
}

}  // namespace

// Binary search, which relies on offsets being in ascending order; the walk in Read appends them
// that way. Only the exact start of an object matches, so an offset into the middle of one gives
// nullopt. The index found is also the object's index in package.objects.
std::optional<ObjectId> ReadResult::ObjectAt(uint32_t fileOffset) const {
  auto it = std::lower_bound(offsets.begin(), offsets.end(), fileOffset);
  if (it == offsets.end() || *it != fileOffset) return std::nullopt;
  return static_cast<ObjectId>(it - offsets.begin());
}

// Works in passes: check the directory, walk the part data to find where each object lies, convert
// the objects, then check the root, the frame maps and the layout. A directory too broken to
// locate the part data ends the read early. Later problems are recorded and the read goes on, so a
// result can hold both objects and errors, and the caller has to look at errors before relying on
// the model.
ReadResult Read(std::span<const uint8_t> file) {
  ReadResult r;
  auto error = [&](uint32_t at, std::string msg) { r.errors.push_back({at, std::move(msg)}); };
  auto warn = [&](uint32_t at, std::string msg) { r.warnings.push_back({at, std::move(msg)}); };

  // Offsets are kept as uint32_t from here on, so a larger file could not be addressed.
  if (file.size() > 0xFFFFFFFFu) {
    error(0, "file is larger than 4 GB");
    return r;
  }
  r.fileLength = static_cast<uint32_t>(file.size());
  r.signature.assign(file.begin(), file.begin() + std::min<size_t>(8, file.size()));

  static const char kSig[] = "package";
  for (size_t i = 0; i < 7; ++i) {
    if (i >= file.size() || file[i] != static_cast<uint8_t>(kSig[i])) {
      error(0, "not a package: the file does not begin with \"package\"");
      return r;
    }
  }
  if (file.size() < 8 || file[7] != '0') {
    error(7, "not a \"package0\" package: the version byte is not '0'");
    return r;
  }
  if (file.size() < kDirectoryHeaderSize) {
    error(0, "file of " + Dec(file.size()) + " bytes is too short for the package directory (" +
                 Dec(kDirectoryHeaderSize) + " bytes)");
    return r;
  }
  r.sizeField = Get32(file, kSizeFieldOffset);
  r.directorySize = Get32(file, kDirectorySizeOffset);
  r.numParts = file.size() >= kDirectoryHeaderSize + 4 ? Get32(file, kDirectoryHeaderSize) : 0;

  // The walk stops at the smaller of the size field and the real length, so a size field that is
  // too large cannot lead it past the bytes in hand.
  uint32_t end = r.sizeField;
  if (r.sizeField > r.fileLength) {
    error(kSizeFieldOffset, "file of " + Dec(r.fileLength) +
                                " bytes is shorter than its size field (" + Dec(r.sizeField) + ")");
    end = r.fileLength;
  } else if (r.sizeField < r.fileLength) {
    warn(kSizeFieldOffset, "file is " + Dec(r.fileLength - r.sizeField) +
                               " bytes longer than its size field (" + Dec(r.sizeField) +
                               "); the rest is not loaded");
  }
  if (r.directorySize > r.sizeField) {
    error(kDirectorySizeOffset, "directory size " + Dec(r.directorySize) +
                                    " is larger than the package size " + Dec(r.sizeField));
    return r;
  }
  if (r.directorySize < kDirectoryHeaderSize) {
    error(kDirectorySizeOffset, "directory size " + Dec(r.directorySize) +
                                    " is smaller than the directory header (" +
                                    Dec(kDirectoryHeaderSize) + " bytes)");
    return r;
  }
  // The directory fits the size field but not the file, so the size field exceeds the file length
  // too, and that error has already been recorded.
  if (r.directorySize > r.fileLength) return r;  // reported above as a short file
  r.package.name = RecoverName(file, r.directorySize, r.numParts);

  // Walk the objects as the loader does.
  const uint32_t start = r.directorySize;
  // Extent of one object as found by the walk. These are collected before any conversion, because
  // a pointer may refer to an object further on.
  struct Raw { uint32_t at, size; uint8_t flags; };
  std::vector<Raw> raws;
  // 64-bit because rounding up after the last object can carry it past end, and so that adding a
  // size cannot wrap.
  uint64_t at = start;
  // Moves only past objects that were accepted. After a failed walk it still points at the bad
  // header, so the trailing bytes begin there.
  uint64_t consumed = start;
  bool walkFailed = false;
  if (start == r.sizeField) error(start, "the part data is empty: there is no part frame");
  const std::string endText = end < r.sizeField ? "the end of the file (" + Dec(end) + ")"
                                                : "the end of the part data (" + Dec(end) + ")";
  while (at < end) {
    const uint32_t here = static_cast<uint32_t>(at);
    if (end - at < kHeaderSize) {
      error(here, "object header at " + Dec(here) + " runs past " + endText);
      walkFailed = true;
      break;
    }
    // The upper 24 bits are the size, header included, and the low 8 are the flags: 0x00001441 is
    // size 20 with flags 0x41.
    const uint32_t sizeWord = Get32(file, here);
    const uint32_t size = sizeWord >> 8;
    // Besides being malformed, a size of 0 would leave the walk standing still; this check
    // guarantees that each step advances.
    if (size < kHeaderSize) {
      error(here, "object at " + Dec(here) + " has size " + Dec(size) +
                      ", smaller than its 12-byte header");
      walkFailed = true;
      break;
    }
    if (at + size > end) {
      error(here, "object at " + Dec(here) + " of size " + Dec(size) + " runs past " + endText);
      walkFailed = true;
      break;
    }
    raws.push_back({here, size, static_cast<uint8_t>(sizeWord & 0xFF)});
    // Rounds up relative to start, not to the file offset. With start 100, an object at 100 of
    // size 20 is followed by one at 100 + 24 = 124, although 124 is not a multiple of 8.
    at = start + ((at - start + size + 7) & ~uint64_t{7});
    consumed = at;
  }
  r.offsets.reserve(raws.size());
  // Must be filled before toValue is used, since ObjectAt searches it.
  for (const Raw& o : raws) r.offsets.push_back(o.at);

  // Convert a word read from the file to a Value, checking pointers.
  auto toValue = [&](uint32_t word, uint32_t where, const std::string& what, bool check) {
    // Low bits 01 mark a pointer, and the word less 1 is a file offset: 0x65 refers to the object
    // at 100. A pointer that hits no object start stays a raw word, so its value is kept; check
    // decides only whether an error is reported.
    if ((word & 3) != 1) return Value::Raw(word);
    std::optional<ObjectId> id = r.ObjectAt(word - 1);
    if (id) return Value::Ptr(*id);
    if (check)
      error(where, what + " " + Hex(word) + " points to offset " + Dec(word - 1u) +
                       ", which is not the start of an object in the part data");
    return Value::Raw(word);
  };

  for (const Raw& o : raws) {
    Object obj;
    obj.flags = o.flags;
    obj.reserved = Get32(file, o.at + 4);
    const uint32_t classWord = Get32(file, o.at + 8);
    const uint32_t payload = o.size - kHeaderSize;
    const bool known = IsKnownClass(o.flags);
    const std::string name = std::string(KindWord(o.flags)) + " at " + Dec(o.at);
    if (!known) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02X", o.flags);
      warn(o.at, name + " has flags " + buf + ", of no known primitive class");
    }
    obj.cls = toValue(classWord, o.at + 8, name + ": class word", known);
    if (!known) obj.cls = Value::Raw(classWord);  // the loader leaves it as stored
    // A slotted object whose payload is not a multiple of 4 is kept as Binary, so the odd bytes at
    // its end are not lost. A payload of 10 has two whole slots and 2 bytes left over.
    if (IsSlotted(o.flags) && payload % 4 == 0) {
      obj.kind = ObjectKind::Slotted;
      for (uint32_t i = 0; i < payload / 4; ++i) {
        const uint32_t where = o.at + kHeaderSize + 4 * i;
        obj.slots.push_back(toValue(Get32(file, where), where,
                                    name + ": slot " + Dec(i), true));
      }
    } else {
      obj.kind = ObjectKind::Binary;
      obj.bytes.assign(file.begin() + o.at + kHeaderSize, file.begin() + o.at + o.size);
      if (IsSlotted(o.flags)) {
        // Slots are the whole words; check them like the loader converts them.
        for (uint32_t i = 0; i < payload / 4; ++i) {
          const uint32_t where = o.at + kHeaderSize + 4 * i;
          // The result is dropped on purpose; the call is made for the pointer errors it reports.
          toValue(Get32(file, where), where, name + ": slot " + Dec(i), true);
        }
      }
    }
    if (known && classWord == kSymbolClassMarker) {
      const uint8_t* p = file.data() + o.at + kHeaderSize;
      // The least a symbol can hold is a 4-byte hash and the NUL of an empty name.
      if (payload < 5) {
        error(o.at, "symbol at " + Dec(o.at) + " has a payload of " + Dec(payload) +
                        " bytes, too short for a hash and a name");
      } else {
        // The search is bounded by the payload, so an unterminated name cannot run into the next
        // object. The name ends at the first NUL.
        const uint8_t* nul = std::find(p + 4, p + payload, uint8_t{0});
        if (nul == p + payload) {
          error(o.at, "symbol at " + Dec(o.at) + " has no NUL at the end of its name");
        } else {
          std::string symName(p + 4, nul);
          const uint32_t stored = Get32(file, o.at + kHeaderSize);
          if (stored != SymbolHash(symName))
            warn(o.at, "symbol '" + symName + "' at " + Dec(o.at) + " stores the hash " +
                           Hex(stored) + ", not its SymbolHash " + Hex(SymbolHash(symName)));
        }
      }
    }
    // Padding up to the next object (or the end) that is not zero.
    const uint64_t padEnd = std::min<uint64_t>(start + ((o.at - start + o.size + 7) & ~uint64_t{7}), end);
    // All-zero padding is not stored, so an empty padding field stands for the ordinary case.
    if (std::any_of(file.begin() + o.at + o.size, file.begin() + padEnd, [](uint8_t b) { return b != 0; }))
      obj.padding.assign(file.begin() + o.at + o.size, file.begin() + padEnd);
    r.package.objects.push_back(std::move(obj));
  }
  // Keeps what the walk did not consume: the rest after a failed header, or bytes beyond the size
  // field. The min is needed because consumed may have been rounded past the end of the file.
  if (walkFailed || consumed < r.fileLength) {
    uint64_t from = std::min<uint64_t>(consumed, r.fileLength);
    r.package.trailing.assign(file.begin() + from, file.end());
  }

  // The first object and the part frame.
  const std::vector<Object>& objs = r.package.objects;
  if (!objs.empty()) {
    r.package.root = 0;
    const Object& first = objs[0];
    if (first.kind != ObjectKind::Slotted || first.slots.empty()) {
      error(r.offsets[0], "the first object (at " + Dec(r.offsets[0]) +
                              ") is not an array or frame with at least one slot");
    } else {
      const Value& pf = first.slots[0];
      // The pointer test has to come first, as target is a usable index only for a pointer.
      if (!pf.IsPointer() || (objs[pf.target].flags & kPrimClassMask) != kFlagsFrame ||
          objs[pf.target].kind != ObjectKind::Slotted)
        warn(r.offsets[0], "the part frame (element 0 of the first object) is not a frame");
    }
  } else if (start < r.sizeField && r.errors.empty()) {
    error(start, "the part data holds no object");
  }

  // Frame maps: a chain of arrays of symbols naming exactly the frame's slots.
  for (size_t i = 0; i < objs.size(); ++i) {
    const Object& f = objs[i];
    if ((f.flags & kPrimClassMask) != kFlagsFrame || f.kind != ObjectKind::Slotted) continue;
    const std::string where = "frame at " + Dec(r.offsets[i]);
    // A frame's class word refers to its map: element 0 is the supermap or nil, the others are
    // tags. A map [super, c] over [nil, a, b] gives 1 + 2 = 3 tags, so the frame needs 3 slots.
    // Only the count is compared with the frame.
    Value map = f.cls;
    size_t tags = 0;
    std::string problem;
    for (size_t depth = 0;; ++depth) {
      // A chain without repeats cannot have more maps than there are objects, so going deeper
      // proves a cycle. Without this the loop would not end on a map that is its own supermap.
      if (depth > objs.size()) { problem = "its map chain loops"; break; }
      if (!map.IsPointer()) { problem = "a map in its chain is not an array"; break; }
      const Object& m = objs[map.target];
      if ((m.flags & kPrimClassMask) != kFlagsArray || m.kind != ObjectKind::Slotted ||
          m.slots.empty()) {
        problem = "a map in its chain is not an array with a supermap element";
        break;
      }
      for (size_t t = 1; t < m.slots.size(); ++t) {
        const Value& tag = m.slots[t];
        if (!tag.IsPointer() || !SymbolName(objs[tag.target])) {
          problem = "its map at " + Dec(r.offsets[map.target]) + " has a tag (element " +
                    Dec(t) + ") that is not a symbol";
          break;
        }
      }
      // The break on a bad tag leaves only the inner loop; this one leaves the chain.
      if (!problem.empty()) break;
      tags += m.slots.size() - 1;
      if (m.slots[0].IsNil()) break;
      map = m.slots[0];
    }
    if (problem.empty() && tags != f.slots.size())
      problem = "its map chain names " + Dec(tags) + " slots, but it has " + Dec(f.slots.size());
    if (!problem.empty()) warn(r.offsets[i], where + ": " + problem);
  }

  // Keep a size field that differs from the layout, so that writing the
  // model back gives the same file when the directory is one of ours.
  // A directory of another length than ours is kept as a layout of that
  // length, so the objects land where they were.
  if (r.package.root) {
    std::vector<uint8_t> again;
    Layout layout;
    // A trial write to learn the layout the model gets by default; the bytes in again are not
    // compared. If the directory length differs, it is tried once more with the length from the
    // file, and that setting is withdrawn if Write refuses it.
    if (Write(r.package, again, nullptr, &layout) && layout.directorySize != r.directorySize) {
      r.package.directoryLayout = r.directorySize;
      if (!Write(r.package, again, nullptr, &layout)) r.package.directoryLayout.reset();
    }
    // Total sizes are comparable only when the directory lengths agree; otherwise the difference
    // could come from the directory alone.
    if (layout.directorySize == r.directorySize && layout.fileSize != r.sizeField)
      r.package.sizeField = r.sizeField;
  }
  return r;
}

}  // namespace pkgformat
