// The arena: one reservation of address space from which the package
// blocks, the heap and the collector's tables are taken at start-up. Owns
// ArenaBase.
//
// A pointer Ref can be forged by bytecode (push-constant pushes any 16-bit
// pattern, sign-extended), so it may name offset 0 to 0x7FFF or the top
// 0x8000 bytes of the 32-bit range. Nothing is ever handed out there: those
// stretches are filled with the word 0xC00, so that at any word boundary
// they read as a header of an empty object of no known primitive class,
// which every operation refuses or ignores without reading further.
#include "host/haiku.h"
#include <sys/mman.h>
#include "memory/ref.h"

uint8_t* ArenaBase = nullptr;

namespace {
constexpr uint64_t kFirstOffset = 0x10000;
constexpr uint64_t kLastOffset = 0xFFFF0000ull;  // usable offsets stay below
constexpr uint64_t kMappedSize = 0x100000000ull + 0x10000;  // 32-bit range plus a header's reach
constexpr uint32_t kEmptyHeaderWord = 12u << 8;  // size 12, flags 0
uint64_t ArenaUsed = kFirstOffset;
#ifdef VEL_ARENA_POISON
constexpr uint64_t kGap = 4096;
#endif

void FillEmptyHeaders(uint64_t from, uint64_t to) {
  uint32_t* p = reinterpret_cast<uint32_t*>(ArenaBase + from);
  for (uint64_t i = 0; i < (to - from) / 4; i++) p[i] = kEmptyHeaderWord;
}
}  // namespace

bool HaikuReserveArena() {
  if (ArenaBase) return true;
  void* p = mmap(nullptr, kMappedSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  ArenaBase = static_cast<uint8_t*>(p);
  ArenaUsed = kFirstOffset;
  FillEmptyHeaders(0, kFirstOffset);
  FillEmptyHeaders(kLastOffset, kMappedSize);
  return true;
}

void* HaikuAllocateBlock(uint64_t size) {
  if (!ArenaBase && !HaikuReserveArena()) return nullptr;
  uint64_t start = (ArenaUsed + 7) & ~uint64_t(7);
  if (size > kLastOffset || start + size > kLastOffset) return nullptr;
  ArenaUsed = start + size;
#ifdef VEL_ARENA_POISON
  // An unaddressable gap after the block, where it fits.
  if (ArenaUsed + kGap <= kLastOffset) {
    HaikuMarkUnused(ArenaBase + ArenaUsed, ArenaBase + ArenaUsed + kGap);
    ArenaUsed += kGap;
  }
#endif
  return ArenaBase + start;
}

void HaikuReleaseBlock(void*) {}

void HaikuRewindArena() {
  if (ArenaBase) HaikuMarkInUse(ArenaBase + kFirstOffset, ArenaBase + ArenaUsed);
  ArenaUsed = kFirstOffset;
}

void HaikuReleaseArena() {
  if (ArenaBase) {
    HaikuMarkInUse(ArenaBase + kFirstOffset, ArenaBase + ArenaUsed);
    munmap(ArenaBase, kMappedSize);
  }
  ArenaBase = nullptr;
  ArenaUsed = kFirstOffset;
}
