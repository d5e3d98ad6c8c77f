// The collector's fast path. It yields exactly the heap the reference
// collector yields (same survivors, same order, same places, every Ref the
// same) and the same free byte counts, in time linear in the heap:
// - marking uses a mark stack, falling back to the repeated marking passes
//   when the stack overflows;
// - compaction computes every survivor's new address first into a
//   forwarding table (one entry per 8 heap bytes), rewrites each Ref once,
//   then slides the survivors down in order.
// Both tables are taken from the arena when the heap is made; without them
// the reference collector runs.
#include <cstring>
#include "host/haiku.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "memory/roots.h"

namespace {
constexpr int32_t kMarkStackSize = 1 << 14;
Ref* ForwardTable = nullptr;
Ref* MarkStack = nullptr;
int32_t MarkSP = 0;
bool MarkOverflow = false;

inline void Push(Ref r) {
  if (!IsHeapPtr(r)) return;
  ObjHeader* o = RefToObject(r);
  if (o->sizeWord & kMarkBit) return;
  o->sizeWord |= kMarkBit;
  if (MarkSP < kMarkStackSize)
    MarkStack[MarkSP++] = r;
  else
    MarkOverflow = true;
}

inline Ref& Forward(Ref r) { return ForwardTable[(RefToPointer(r) - Heap) / 8]; }
}  // namespace

bool GCFastPathReady() { return ForwardTable && MarkStack; }

void GCSetUpTables() {
  ForwardTable = nullptr;
  MarkStack = nullptr;
  uint64_t entries = uint64_t(HeapEnd - Heap) / 8 + 1;
  void* forward = HaikuAllocateBlock(entries * sizeof(Ref));
  void* stack = HaikuAllocateBlock(kMarkStackSize * sizeof(Ref));
  if (forward && stack) {
    ForwardTable = static_cast<Ref*>(forward);
    MarkStack = static_cast<Ref*>(stack);
  }
}

void GCMarkFast() {
  MarkSP = 0;
  MarkOverflow = false;
  for (int i = 0; i <= RefSP; i++) Push(RefStack[i]);
  for (int i = 0; i <= FuncSP; i++) {
    FuncEntry& e = FuncStack[i];
    Push(e.function);
    Push(e.locals);
    Push(e.receiver);
    Push(e.implementor);
    Push(e.name);
  }
  Push(GlobalsRef);
  for (int i = 0; i < 3; i++) Push(IgfnPar[i]);
  for (int i = 0; i < NumPackages; i++) Push(RemoveFrame[i]);
  Push(FunctionsRef);
  Push(HostRoot);
  while (MarkSP > 0) {
    ObjHeader* o = RefToObject(MarkStack[--MarkSP]);
    ForEachObjectRef(o, [](Ref& r) { Push(r); });
    o->sizeWord |= kScannedBit;
  }
  if (MarkOverflow) GCMarkPasses();
}

void GCCompactFast() {
  uint8_t* to = Heap;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) {
    if (!(o->sizeWord & kMarkBit)) continue;
    Forward(PointerToRef(o)) = PointerToRef(to);
    to = AlignPtr(to + kHeaderSize + GetObjectSize(o));
  }
  auto fix = [](Ref& w) {
    if (IsHeapPtr(w) && RefToPointer(w) < NextFree && (RefToObject(w)->sizeWord & kMarkBit)) w = Forward(w);
  };
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o))
    if (o->sizeWord & kMarkBit) ForEachObjectRef(o, fix);
  ForEachRoot(fix);
  uint8_t* dest = Heap;
  ObjHeader* o = GetFirstObject();
  while (o) {
    ObjHeader* next = GetNextObject(o);
    if (o->sizeWord & kMarkBit) {
      // The padding travels with its object, as in a sliding move.
      uint32_t length = uint32_t(ObjectEnd(o) - reinterpret_cast<uint8_t*>(o));
      o->sizeWord &= ~(kMarkBit | kScannedBit);
      if (dest != reinterpret_cast<uint8_t*>(o)) memmove(dest, o, length);
      dest += length;
    }
    o = next;
  }
  NextFree = to;
}
