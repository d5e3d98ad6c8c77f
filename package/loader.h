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
void AdjustPackage(uint32_t length, uint32_t dirSize);
Ref AdjustPackageRef(Ref word, uint32_t dirSize);
uint32_t ReadFromPkg32(FILE* f, long offset);
inline uint32_t EndianSwap32(uint32_t w) { return __builtin_bswap32(w); }
inline uint16_t EndianSwap16(uint16_t w) { return __builtin_bswap16(w); }

// Package scripts.
void InitInstallScript(int i);
bool InitRemoveScript(int i);
