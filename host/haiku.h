// The host layer: everything the machine asks of the operating system
// lives behind these functions, so that a port touches only host/.
//
// Memory: one arena of address space is reserved at start-up; the package
// blocks and the heap are carved from it, so a pointer Ref can hold an
// offset from ArenaBase (memory/ref.h). Nothing is taken from the system
// after the heap exists.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

// The host's word size. Everything that depends on it is named here: the
// native word (an argument of a native call, a Handle's payload, a
// pointer), the arena and the largest heap (main refuses a larger one
// with its usual report, as when memory runs out).
#if UINTPTR_MAX > 0xFFFFFFFFu
#define VEL_HOST_64 1
#else
#define VEL_HOST_64 0
#endif
typedef uintptr_t HaikuWord;
constexpr uint32_t kHaikuWordSize = sizeof(HaikuWord);
#if VEL_HOST_64
// Any heap size the command line can give: the arena spans 4 GiB.
constexpr int32_t kHaikuMaxHeapSize = 0x7FFFFFFF;
#else
// A 32-bit address space cannot spare 4 GiB: the arena is 1 GiB, room for
// the largest heap (512 MiB), the collector's tables for it (256 MiB) and
// the package blocks.
constexpr uint64_t kHaikuArenaSize = 0x40000000;
constexpr int32_t kHaikuMaxHeapSize = 0x20000000;
#endif

// Reserves the arena. Returns false when the address space is not there.
bool HaikuReserveArena();
// A block of the arena, 8-byte aligned, or null when it does not fit
// (also for sizes beyond what a 32-bit offset can reach).
void* HaikuAllocateBlock(uint64_t size);
// Whether a block of that size would fit below the end of the 32-bit offset
// range from where the arena stands, as in a 64-bit build's arena, which
// spans that range. A 32-bit build's smaller arena refuses some of those
// blocks; the package loader tells the two cases apart, so that both builds
// report a malformed package alike.
bool HaikuBlockFitsOffsetRange(uint64_t size);
// Blocks are released together with the arena at exit.
void HaikuReleaseBlock(void* block);
void HaikuReleaseArena();
// Hands the whole arena out again from its start (fuzz harnesses, between
// runs in one process).
void HaikuRewindArena();

// AddressSanitizer builds mark what of the arena holds no object as
// unaddressable, so that a read or write there is reported like one
// outside a C++ object: a gap after every block, and the free end of the
// heap (kept up to date by the allocator, resizing and the collector).
// A rewind makes all of it addressable again. No-ops in other builds.
#if defined(__SANITIZE_ADDRESS__)
#define VEL_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEL_ARENA_POISON 1
#endif
#endif
#ifdef VEL_ARENA_POISON
#include <sanitizer/asan_interface.h>
void HaikuMarkUnused(const void* from, const void* to);
void HaikuMarkInUse(const void* from, const void* to);
#else
inline void HaikuMarkUnused(const void*, const void*) {}
inline void HaikuMarkInUse(const void*, const void*) {}
#endif

// The interrupt. The handler only records the request (and wakes a reader
// blocked on console input through a pipe); the instruction loop and the
// console input act on it at their next step, when the heap is consistent.
extern volatile sig_atomic_t InterruptRequested;
void HaikuSIGINTHandler(int sig);
void HaikuInstallSIGINTHandler();
// Ends the run with the interrupt report when an interrupt is pending.
void HaikuActOnInterrupt();
inline void HaikuPollInterrupt() {
  if (__builtin_expect(InterruptRequested != 0, 0)) HaikuActOnInterrupt();
}

// Console input: one byte from standard input, -1 at the end of input.
// Waits for input and for the interrupt at once.
int HaikuReadConsoleByte();
// The same, but a pending interrupt is not acted on: the result is then
// kConsoleInterrupted and the request stays pending (velsh reads its lines
// through this, from the same buffer as the programs it runs).
constexpr int kConsoleInterrupted = -2;
int HaikuNextConsoleByte();
// Called after standard input was reopened on another file.
void HaikuResetConsoleInput();
// Forgets that the input has ended, keeping what is buffered: on a
// terminal the end of input (Ctrl-D) ends one read, not the input for
// good (velsh, before each prompt).
void HaikuForgetConsoleEnd();

// The dynamic loader and the native call.
void* HaikuDLOpen(const char* path);
void* HaikuDLSym(void* library, const char* name);
void HaikuDLClose(void* library);
