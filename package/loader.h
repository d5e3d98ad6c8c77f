// Package files: loading, checking and relocation into blocks of their
// own, outside the heap (read-only, never moved).
#pragma once
#include <cstdio>
#include "memory/ref.h"

constexpr int kMaxPackages = 7;
extern void* OrigPackage[kMaxPackages];
extern uint8_t* Package[kMaxPackages];
extern uint32_t PackageLength[kMaxPackages];  // bytes of part data
extern Ref RemoveFrame[kMaxPackages];
extern int NumPackages;

int InstallPackage(const char* path);
// A package held in memory (velsh: the compiled input of a session): it is
// checked and relocated like a file into a block of its own, but it is not
// entered in the package table, so it counts against no limit and has no
// remove frame or scripts. Returns its first object (whose element 0 is
// the part frame); a package that fails ends the run with the load report
// naming `name`.
ObjHeader* LoadPackageImage(const uint8_t* bytes, uint32_t size, const char* name);
void AdjustPackage(uint32_t length, uint32_t dirSize);
Ref AdjustPackageRef(Ref word, uint32_t dirSize);
uint32_t ReadFromPkg32(FILE* f, long offset);
inline uint32_t EndianSwap32(uint32_t w) { return __builtin_bswap32(w); }
inline uint16_t EndianSwap16(uint16_t w) { return __builtin_bswap16(w); }

// Package scripts.
void InitInstallScript(int i);
bool InitRemoveScript(int i);
