// The arena: one reservation of address space from which the package
// blocks, the heap and the collector's tables are taken at start-up. Owns
// ArenaBase.
//
// A pointer Ref holds an offset from ArenaBase (memory/ref.h), computed in
// the host's address width. It can be forged by bytecode (push-constant
// pushes any 16-bit pattern, sign-extended), so it may name offset 0 to
// 0x7FFF or one of the top 0x8000 values of the 32-bit range. Nothing is
// ever handed out there: those stretches are filled with the word 0xC00, so
// that at any word boundary they read as a header of an empty object of no
// known primitive class, which every operation refuses or ignores without
// reading further.
//
// On a 64-bit host the arena covers the whole 32-bit offset range (plus a
// header's reach beyond it), so the top offsets lie at its far end. On a
// 32-bit host it cannot: the arena is kHaikuArenaSize bytes, and the top
// offsets wrap around the address space to just below ArenaBase, where a
// guard of 64 KiB is mapped and filled in the same way. Offsets between the
// arena's end and the guard are never made: the loader checks every
// pointer of a package, and bytecode can forge only the 16-bit ones.
#include "host/haiku.h"
#include <sys/mman.h>
#include "memory/ref.h"

uint8_t* ArenaBase = nullptr;

namespace {
constexpr uint64_t kFirstOffset = 0x10000;
constexpr uint64_t kOffsetRangeEnd = 0xFFFF0000ull;  // no block reaches the top 64 KiB
#if VEL_HOST_64
constexpr uint64_t kLastOffset = kOffsetRangeEnd;  // usable offsets stay below
constexpr uint64_t kGuardBelow = 0;
constexpr uint64_t kMappedSize = 0x100000000ull + 0x10000;  // 32-bit range plus a header's reach
#else
constexpr uint64_t kLastOffset = kHaikuArenaSize;
constexpr uint64_t kGuardBelow = 0x10000;
constexpr uint64_t kMappedSize = kGuardBelow + kHaikuArenaSize;
static_assert(kMappedSize < 0x80000000u, "the 32-bit arena must fit the address space");
#endif
// Linux counts no memory against the arena until it is touched; elsewhere
// the reservation is an ordinary private mapping.
#ifdef MAP_NORESERVE
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#else
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif
constexpr uint32_t kEmptyHeaderWord = 12u << 8;  // size 12, flags 0
uint8_t* MappedStart = nullptr;
uint64_t ArenaUsed = kFirstOffset;
#ifdef VEL_ARENA_POISON
// What was marked is remembered so that a rewind makes exactly that
// addressable again (the whole used range may be gigabytes of untouched
// blocks): the gaps one by one, other marks (the heap's) as one extent.
constexpr uint64_t kGap = 4096;
constexpr int kMaxGaps = 64;
struct Gap {
  uint64_t from, to;
} Gaps[kMaxGaps];
int NumGaps = 0;
const uint8_t* MarkedFrom = nullptr;
const uint8_t* MarkedTo = nullptr;

void ClearMarks() {
  for (int i = 0; i < NumGaps; i++) ASAN_UNPOISON_MEMORY_REGION(ArenaBase + Gaps[i].from, Gaps[i].to - Gaps[i].from);
  NumGaps = 0;
  if (MarkedTo > MarkedFrom) ASAN_UNPOISON_MEMORY_REGION(MarkedFrom, size_t(MarkedTo - MarkedFrom));
  MarkedFrom = MarkedTo = nullptr;
}
#else
void ClearMarks() {}
#endif

void FillEmptyHeaders(uint8_t* from, uint8_t* to) {
  uint32_t* p = reinterpret_cast<uint32_t*>(from);
  for (size_t i = 0; i < size_t(to - from) / 4; i++) p[i] = kEmptyHeaderWord;
}
}  // namespace

#ifdef VEL_ARENA_POISON
void HaikuMarkUnused(const void* from, const void* to) {
  const uint8_t* f = static_cast<const uint8_t*>(from);
  const uint8_t* t = static_cast<const uint8_t*>(to);
  if (t <= f) return;
  ASAN_POISON_MEMORY_REGION(f, size_t(t - f));
  if (!MarkedTo || f < MarkedFrom) MarkedFrom = f;
  if (t > MarkedTo) MarkedTo = t;
}

void HaikuMarkInUse(const void* from, const void* to) {
  const uint8_t* f = static_cast<const uint8_t*>(from);
  const uint8_t* t = static_cast<const uint8_t*>(to);
  if (t > f) ASAN_UNPOISON_MEMORY_REGION(f, size_t(t - f));
}
#endif

bool HaikuReserveArena() {
  if (ArenaBase) return true;
  void* p = mmap(nullptr, size_t(kMappedSize), PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
  if (p == MAP_FAILED) return false;
  MappedStart = static_cast<uint8_t*>(p);
  ArenaBase = MappedStart + kGuardBelow;
  ArenaUsed = kFirstOffset;
  FillEmptyHeaders(MappedStart, ArenaBase + kFirstOffset);
  FillEmptyHeaders(ArenaBase + kLastOffset, MappedStart + kMappedSize);
  return true;
}

void* HaikuAllocateBlock(uint64_t size) {
  if (!ArenaBase && !HaikuReserveArena()) return nullptr;
  uint64_t start = (ArenaUsed + 7) & ~uint64_t(7);
  if (size > kLastOffset || start + size > kLastOffset) return nullptr;
  ArenaUsed = start + size;
#ifdef VEL_ARENA_POISON
  // An unaddressable gap from the end of the block up to the next block's
  // start, where it fits.
  uint64_t gapEnd = ((ArenaUsed + 7) & ~uint64_t(7)) + kGap;
  if (NumGaps < kMaxGaps && gapEnd <= kLastOffset) {
    Gaps[NumGaps++] = {ArenaUsed, gapEnd};
    ASAN_POISON_MEMORY_REGION(ArenaBase + ArenaUsed, gapEnd - ArenaUsed);
    ArenaUsed = gapEnd;
  }
#endif
  return ArenaBase + start;
}

bool HaikuBlockFitsOffsetRange(uint64_t size) {
  uint64_t start = (ArenaUsed + 7) & ~uint64_t(7);
  return size <= kOffsetRangeEnd && start + size <= kOffsetRangeEnd;
}

void HaikuReleaseBlock(void*) {}

void HaikuRewindArena() {
  ClearMarks();
  ArenaUsed = kFirstOffset;
}

void HaikuReleaseArena() {
  ClearMarks();
  if (MappedStart) munmap(MappedStart, size_t(kMappedSize));
  MappedStart = ArenaBase = nullptr;
  ArenaUsed = kFirstOffset;
}
