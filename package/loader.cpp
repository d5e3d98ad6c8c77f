// Package loading: the file is checked, its part data read into a block of
// its own and converted in place into live, read-only objects. Owns the
// package tables.
//
// A package file is outside input. Before anything is converted, the part
// data is walked once to check that every object lies inside it and every
// pointer names the start of one of its objects; a file that fails is
// refused with a report naming the path, so the machine never reads or
// writes outside the package block because of it.
#include "package/loader.h"
#include <cstring>
#include "frames/frame.h"
#include "host/haiku.h"
#include "memory/heap.h"
#include "memory/symbol.h"
#include "shell/fatal.h"

void* OrigPackage[kMaxPackages];
uint8_t* Package[kMaxPackages];
uint32_t PackageLength[kMaxPackages];
Ref RemoveFrame[kMaxPackages] = {NILREF, NILREF, NILREF, NILREF, NILREF, NILREF, NILREF};
int NumPackages = 0;

uint32_t ReadFromPkg32(FILE* f, long offset) {
  uint8_t b[4] = {0, 0, 0, 0};
  if (fseek(f, offset, SEEK_SET) == 0 && fread(b, 1, 4, f) == 4) {}
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

static Ref RelocateRef(Ref word, const uint8_t* data, uint32_t dirSize) {
  Ref r = EndianSwap32(word);
  if (IsPointer(r)) r = r + Ref(data - ArenaBase) - dirSize;
  return r;
}

Ref AdjustPackageRef(Ref word, uint32_t dirSize) { return RelocateRef(word, Package[NumPackages], dirSize); }

// Converts part data at `data`, read from a file's offset dirSize on, into
// live objects in place.
static void RelocatePartData(uint8_t* data, uint32_t length, uint32_t dirSize) {
  uint8_t* p = data;
  uint8_t* end = p + length;
  while (p < end) {
    ObjHeader* o = reinterpret_cast<ObjHeader*>(p);
    o->sizeWord = EndianSwap32(o->sizeWord);
    uint32_t cls = GetObjPrimClass(o);
    if (cls == kArrayFlags || cls == kFrameFlags) {
      Ref* s = ObjectSlots(o);
      for (uint32_t i = 0, n = GetNumSlots(o); i < n; i++) s[i] = RelocateRef(s[i], data, dirSize);
    }
    if (cls == kBinaryFlags || cls == kArrayFlags || cls == kFrameFlags) {
      o->classWord = RelocateRef(o->classWord, data, dirSize);
      if (o->classWord == kSymbolClassMarker) {
        uint32_t* hash = reinterpret_cast<uint32_t*>(ObjectPayload(o));
        *hash = EndianSwap32(*hash);
      }
    }
    p = AlignPtr(p + kHeaderSize + GetObjectSize(o));
  }
}

void AdjustPackage(uint32_t length, uint32_t dirSize) { RelocatePartData(Package[NumPackages], length, dirSize); }

namespace {
const char* LoadingPath = "";

[[noreturn]] void Malformed(const char* what) {
  fprintf(stderr, "InstallPackage: malformed package (%s): ", what);
  Crash(LoadingPath);
}

inline uint32_t BigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Checks the part data while it is still in file form. Object starts are
// recorded in a bitmap over the part data (one bit per 8 bytes) kept in the
// package block's own slack, past the part data, so nothing else is taken.
void CheckPartData(uint8_t* data, uint32_t length, uint32_t dirSize, uint8_t* starts) {
  if (length < kHeaderSize + 4) Malformed("no part frame");
  memset(starts, 0, length / 64 + 1);
  uint32_t off = 0;
  while (off < length) {
    if (length - off < kHeaderSize) Malformed("object header runs past the part data");
    uint32_t size = BigEndian(data + off) >> 8;
    if (size < kHeaderSize) Malformed("object smaller than its header");
    if (size > length - off) Malformed("object runs past the part data");
    starts[off / 64] |= uint8_t(1u << ((off / 8) % 8));
    off = (off + size + 7) & ~7u;
  }
  auto checkRef = [&](uint32_t word) {
    if ((word & 3) != 1) return;
    uint32_t target = word - 1;
    if (target < dirSize || target - dirSize >= length) Malformed("pointer outside the part data");
    uint32_t t = target - dirSize;
    if (t % 8 || !(starts[t / 64] & (1u << ((t / 8) % 8)))) Malformed("pointer to no object");
  };
  bool first = true;
  for (off = 0; off < length;) {
    uint32_t sizeWord = BigEndian(data + off);
    uint32_t size = sizeWord >> 8;
    uint32_t cls = sizeWord & kPrimClassMask;
    uint32_t classWord = BigEndian(data + off + 8);
    if (cls == kArrayFlags || cls == kFrameFlags) {
      for (uint32_t i = 0; i < (size - kHeaderSize) / 4; i++) checkRef(BigEndian(data + off + kHeaderSize + 4 * i));
      if (first && size - kHeaderSize < 4) Malformed("no part frame");
    } else if (first) {
      Malformed("first object is not an array or frame");
    }
    if (cls == kBinaryFlags || cls == kArrayFlags || cls == kFrameFlags) {
      checkRef(classWord);
      if (classWord == kSymbolClassMarker) {
        if (cls != kBinaryFlags) Malformed("symbol that is not a binary");
        if (size < kHeaderSize + 5 || !memchr(data + off + kHeaderSize + 4, 0, size - kHeaderSize - 4))
          Malformed("symbol without a name");
      }
    }
    first = false;
    off = (off + size + 7) & ~7u;
  }
}
}  // namespace

int InstallPackage(const char* path) {
  if (NumPackages == kMaxPackages) Crash("InstallPackage: too many packages");
  // A package may take the place of one an earlier run in this process
  // left: lookups cached for its maps, remembered class symbols and the
  // decoded forms of its instructions hold no more.
  SlotCacheReset();
  SymbolIndexDrop();
  DecodedFormsDrop();
  FILE* f = fopen(path, "rb");
  if (!f) CrashWith("InstallPackage: can't open package ", path);
  const char* signature = "package";
  for (int i = 0; i < 7; i++) {
    int c = getc(f);
    if (c != signature[i]) {
      fclose(f);
      CrashWith("InstallPackage: not a package: ", path);
    }
  }
  if (getc(f) != '0') {
    fclose(f);
    CrashWith("InstallPackage: not a \"package0\" package: ", path);
  }
  uint32_t size = ReadFromPkg32(f, 28);
  LoadingPath = path;
  // Room for the part data plus the start bitmap used while checking it.
  uint64_t blockSize = uint64_t(size) + 7 + uint64_t(size) / 64 + 8;
  void* block = HaikuAllocateBlock(blockSize);
  if (!block) {
    // A block that a 64-bit build's arena holds but a 32-bit build's does
    // not: a file shorter than its size field is reported as the 64-bit
    // build reports it once it has the block.
    bool shortFile = HaikuBlockFitsOffsetRange(blockSize) &&
                     (fseeko(f, 0, SEEK_END) != 0 || uint64_t(ftello(f)) < size);
    fclose(f);
    if (shortFile) Malformed("file shorter than its size field");
    CrashWith("InstallPackage: not enough memory for ", path);
  }
  OrigPackage[NumPackages] = block;
  Package[NumPackages] = AlignPtr(static_cast<uint8_t*>(block));
  uint32_t dirSize = ReadFromPkg32(f, 44);
  if (fseeko(f, 0, SEEK_END) != 0 || uint64_t(ftello(f)) < size) {
    fclose(f);
    Malformed("file shorter than its size field");
  }
  if (dirSize > size) {
    fclose(f);
    Malformed("directory larger than the package");
  }
  // Objects are aligned from the start of the part data, so any directory
  // length will do as long as a pointer (offset in the file plus 1) can
  // still carry the pointer tag, and the part data does not overlap the
  // directory's fixed fields.
  if (dirSize < 48) {
    fclose(f);
    Malformed("directory smaller than its fixed fields");
  }
  if (dirSize % 4 != 0) {
    fclose(f);
    Malformed("directory size is not a multiple of 4");
  }
  uint32_t length = size - dirSize;
  uint8_t* data = Package[NumPackages];
  if (fseek(f, long(dirSize), SEEK_SET) != 0 || fread(data, 1, length, f) != length) {
    fclose(f);
    Malformed("file shorter than its size field");
  }
  fclose(f);
  CheckPartData(data, length, dirSize, data + length);
  AdjustPackage(length, dirSize);
  PackageLength[NumPackages] = length;
  RemoveFrame[NumPackages] = NILREF;
  return ++NumPackages;
}

ObjHeader* LoadPackageImage(const uint8_t* bytes, uint32_t size, const char* name) {
  LoadingPath = name;
  DecodedFormsDrop();  // (the image may lie where decoded instructions lay)
  if (size < 48 || memcmp(bytes, "package0", 8) != 0) CrashWith("InstallPackage: not a \"package0\" package: ", name);
  auto word = [&](uint32_t at) {
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
  };
  uint32_t declared = word(28), dirSize = word(44);
  if (declared > size) Malformed("file shorter than its size field");
  if (dirSize > declared) Malformed("directory larger than the package");
  if (dirSize % 8 != 0 || dirSize < 48) Malformed("part data does not start on an object boundary");
  uint32_t length = declared - dirSize;
  void* block = HaikuAllocateBlock(uint64_t(length) + 7 + uint64_t(length) / 64 + 8);
  if (!block) CrashWith("InstallPackage: not enough memory for ", name);
  uint8_t* data = AlignPtr(static_cast<uint8_t*>(block));
  memcpy(data, bytes + dirSize, length);
  CheckPartData(data, length, dirSize, data + length);
  RelocatePartData(data, length, dirSize);
  return reinterpret_cast<ObjHeader*>(data);
}
