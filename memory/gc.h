// The garbage collector: marking with the flag bits of the size words and
// sliding compaction that keeps object order.
#pragma once
#include "memory/ref.h"

extern uint32_t CfgFlags;  // bit 0: report every collection on stderr
#ifdef VEL_TORTURE
// Torture builds collect at every allocation and growth while this is set.
extern bool TortureCollect;
void VerifyHeap();
#endif

void GCEntryPoint();
// The fast path's tables, taken from the arena once the heap exists;
// without them every collection runs the reference algorithm.
void GCSetUpTables();
bool GCFastPathReady();
// The tables exist and cover a heap block of that many bytes.
bool GCTablesCover(uint64_t bytes);
// Test switch: run the reference algorithm even when the tables exist.
extern bool UseReferenceCollector;
void GCCollectReference();
void GCMarkPasses();
void GCMarkFast();
void GCCompactFast();
#ifdef VEL_GC_CHECK
void GCCheckBothCollectors();
#endif
inline void GCMark(Ref r) {
  if (IsHeapPtr(r)) RefToObject(r)->sizeWord |= kMarkBit;
}
// Every Ref-holding word of every heap object and every root equal to old
// becomes new.
void ReplaceRef(Ref oldRef, Ref newRef);
