// Indexes of large map chains (frames/chain_index.h).
#include "frames/chain_index.h"
#include <cstring>
#include "frames/frame.h"
#include "host/haiku.h"
#include "memory/heap.h"
#include "memory/symbol.h"

namespace {
constexpr uint32_t kMinTags = 32;  // smaller first maps are searched
constexpr uint32_t kDirSize = 1u << 12;

struct Slot {
  Ref tag;  // 0: empty
  int32_t fromEnd;
  int32_t need;
};
struct DirEntry {
  Ref map;
  uint32_t epoch;  // 0: a chain of package maps
  uint32_t generation;
  uint32_t offset;
  uint32_t mask;
  int32_t total;
  bool heapTags;  // some tag lies in the heap
};
DirEntry Dir[kDirSize];
Slot* Pool = nullptr;
uint64_t PoolSlots = 0;
uint64_t PoolUsed = 0;
uint32_t Generation = 1;

// The directory places of indexes with heap maps, for the collector to
// carry across a compaction (ChainIndexCarry); and the entries it moved,
// put in place once the cache has taken its new epoch.
constexpr int kMaxCarried = 16;
uint32_t Listed[kMaxCarried];
int NumListed = 0;
DirEntry Staged[kMaxCarried];
int NumStaged = 0;
uint32_t StagedGeneration = 0;

inline bool HoldsNow(const DirEntry& d) {
  return d.map != 0 && d.generation == Generation && d.epoch != 0 && d.epoch == SlotCacheEpoch;
}

void List(uint32_t place) {
  if (NumListed == kMaxCarried) {
    // Entries that stopped holding make room.
    int k = 0;
    for (int i = 0; i < NumListed; i++)
      if (HoldsNow(Dir[Listed[i]])) Listed[k++] = Listed[i];
    NumListed = k;
  }
  if (NumListed < kMaxCarried) Listed[NumListed++] = place;
}

inline DirEntry& DirFor(Ref map) {
  uint32_t h = map * 0x9E3779B1u;
  return Dir[(h ^ (h >> 16)) & (kDirSize - 1)];
}

void NewGeneration() {
  PoolUsed = 0;
  NumListed = 0;
  NumStaged = 0;
  if (++Generation == 0) {
    memset(Dir, 0, sizeof Dir);
    Generation = 1;
  }
}

// One walk checks the chain (arrays with element 0, symbol tags, no longer
// than a search follows) and counts its tags; a second fills the table.
bool Build(Ref map, DirEntry& d) {
  uint64_t total = 0;
  bool inHeap = false;
  Ref m = map;
  for (int depth = 0;; depth++) {
    if (!IsArray(m) || GetNumSlots(RefToObject(m)) < 1 || depth > kMaxMapChain) return false;
    ObjHeader* o = RefToObject(m);
    Ref* tags = ObjectSlots(o);
    uint32_t k = GetNumSlots(o) - 1;
    for (uint32_t j = 1; j <= k; j++)
      if (!IsSymbol(tags[j])) return false;
    total += k;
    if (IsHeapPtr(m)) inHeap = true;
    m = tags[0];
    if (m == NILREF) break;
  }
  if (total > 0x3FFFFFFF) return false;
  uint64_t size = 64;
  while (size < total * 2) size *= 2;
  if (size > PoolSlots) return false;
  if (PoolUsed + size > PoolSlots) NewGeneration();
  Slot* t = Pool + PoolUsed;
  memset(t, 0, size_t(size) * sizeof(Slot));
  uint32_t mask = uint32_t(size - 1);
  int64_t sum = 0;
  bool heapTags = false;
  for (m = map;;) {
    ObjHeader* o = RefToObject(m);
    if (IsHeapPtr(m)) o->reserved |= kMapInCacheBit;
    Ref* tags = ObjectSlots(o);
    uint32_t k = GetNumSlots(o) - 1;
    sum += k;
    for (uint32_t j = 1; j <= k; j++) {
      Ref tag = tags[j];
      if (IsHeapPtr(tag)) heapTags = true;
      for (uint32_t i = SymbolNameMix(SymbolName(tag)) & mask;; i = (i + 1) & mask) {
        if (t[i].tag == 0) {
          t[i] = {tag, int32_t(sum - j + 1), int32_t(sum)};
          break;
        }
        if (t[i].tag == tag || SymbolsMatch(t[i].tag, tag)) break;  // an earlier tag wins
      }
    }
    m = tags[0];
    if (m == NILREF) break;
  }
  d = {map, inHeap ? SlotCacheEpoch : 0, Generation, uint32_t(PoolUsed), mask, int32_t(total), heapTags};
  PoolUsed += size;
  if (inHeap) List(uint32_t(&d - Dir));
  return true;
}
}  // namespace

void ChainIndexSetUp() {
  Pool = nullptr;
  PoolSlots = 0;
  uint64_t bytes = uint64_t(HeapEnd - Heap);
  if (bytes > (uint64_t(1) << 28)) bytes = uint64_t(1) << 28;
  uint64_t slots = bytes / sizeof(Slot) + 4096;
  void* block = HaikuAllocateBlock(slots * sizeof(Slot));
  if (block) {
    Pool = static_cast<Slot*>(block);
    PoolSlots = slots;
  }
  ChainIndexReset();
}

void ChainIndexReset() { NewGeneration(); }

bool ChainIndexFind(Ref map, Ref name, ChainAnswer* out) {
  if (!Pool || !IsArray(map) || GetNumSlots(RefToObject(map)) < 1 + kMinTags) return false;
  DirEntry& d = DirFor(map);
  bool valid = d.map == map && d.generation == Generation && (d.epoch == 0 || d.epoch == SlotCacheEpoch);
  if (!valid && !Build(map, d)) return false;
  const Slot* t = Pool + d.offset;
  bool inHeap = d.epoch != 0;
  for (uint32_t i = SymbolNameMix(SymbolName(name)) & d.mask;; i = (i + 1) & d.mask) {
    if (t[i].tag == 0) {
      *out = {d.total, -1, inHeap};
      return true;
    }
    if (t[i].tag == name || SymbolsMatch(t[i].tag, name)) {
      *out = {t[i].need, t[i].fromEnd, inHeap};
      return true;
    }
  }
}

// A compaction keeps every map of a chain it leaves alive, in the same
// order and with the same tags: an index of such a chain stays true once
// its first map and its heap tags are moved with the objects. An index
// whose first map dies is dropped. The moved entries are staged and take
// the cache's epoch after the collection (ChainIndexCarried).
void ChainIndexCarry(Ref (*forward)(Ref)) {
  NumStaged = 0;
  int listed = NumListed;
  NumListed = 0;
  // The drop after the collection starts the cache over when its epoch
  // wraps: nothing can be carried then.
  if (!Pool || SlotCacheEpoch + 1 == 0) return;
  for (int i = 0; i < listed; i++) {
    DirEntry& d = Dir[Listed[i]];
    if (!HoldsNow(d)) continue;  // stale, or listed twice and moved already
    Ref map = forward(d.map);
    d.map = 0;
    if (!map) continue;
    Slot* t = Pool + d.offset;
    bool whole = true;
    for (uint32_t k = 0; d.heapTags && k <= d.mask && whole; k++) {
      if (t[k].tag == 0 || !IsHeapPtr(t[k].tag)) continue;
      Ref tag = forward(t[k].tag);
      if (!tag) whole = false;
      t[k].tag = tag;
    }
    if (!whole) continue;
    Staged[NumStaged] = d;
    Staged[NumStaged].map = map;
    NumStaged++;
  }
  StagedGeneration = Generation;
}

void ChainIndexCarried() {
  if (StagedGeneration != Generation) NumStaged = 0;
  for (int i = 0; i < NumStaged; i++) {
    DirEntry& d = DirFor(Staged[i].map);
    d = Staged[i];
    d.epoch = SlotCacheEpoch;
    List(uint32_t(&d - Dir));
  }
  NumStaged = 0;
}
