// The arena: one reservation of address space from which the package
// blocks and the heap are taken at start-up. Owns ArenaBase.
#include "host/haiku.h"
#include <sys/mman.h>
#include "memory/ref.h"

uint8_t* ArenaBase = nullptr;

namespace {
// Offsets must fit a Ref: stay below 4 GiB. The first page is never handed
// out, so that no object lies at offset 0.
constexpr uint64_t kArenaSize = 0xFFFFF000ull;
constexpr uint64_t kFirstOffset = 0x1000;
constexpr uint64_t kArenaGuard = 0x11000;
uint64_t ArenaUsed = kFirstOffset;
}  // namespace

bool HaikuReserveArena() {
  if (ArenaBase) return true;
  // A guard stretch past the usable part means that even a forged pointer
  // Ref near the top of the 32-bit range reads mapped memory.
  void* p = mmap(nullptr, kArenaSize + kArenaGuard, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  ArenaBase = static_cast<uint8_t*>(p);
  ArenaUsed = kFirstOffset;
  return true;
}

void* HaikuAllocateBlock(uint64_t size) {
  if (!ArenaBase && !HaikuReserveArena()) return nullptr;
  uint64_t start = (ArenaUsed + 7) & ~uint64_t(7);
  if (size > kArenaSize || start + size > kArenaSize) return nullptr;
  ArenaUsed = start + size;
  return ArenaBase + start;
}

void HaikuReleaseBlock(void*) {}

void HaikuReleaseArena() {
  if (ArenaBase) munmap(ArenaBase, kArenaSize + kArenaGuard);
  ArenaBase = nullptr;
  ArenaUsed = kFirstOffset;
}
