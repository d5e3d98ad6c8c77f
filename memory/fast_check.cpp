// The check build's pictures of the heap as the objects would lie end to
// end (memory/fast_check.h).
#ifdef VEL_FAST_CHECK
#include "memory/fast_check.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "host/haiku.h"
#include "memory/heap.h"
#include "memory/roots.h"

namespace {
constexpr int kMaxRoots = kRefStackSize + 5 * kFuncStackSize + 3 + kMaxPackages + 2;

struct Image {
  uint8_t* bytes = nullptr;  // the counted layout, at its own place in the arena
  size_t used = 0;
  Ref roots[kMaxRoots];
  int numRoots = 0;
};
Image Expected, Before, Now;
// Heap offsets of the objects and of their places end to end.
uint32_t* Starts = nullptr;
uint32_t* Places = nullptr;
uint32_t NumObjects = 0;
size_t ImageSize = 0;
// The resize under check: the object's place and its sizes.
size_t ResizedAt = 0;
uint32_t OldSize = 0, NewSize = 0;

[[noreturn]] void Fail(const char* who, const char* what) {
  fprintf(stderr, "%s: hidden room check: %s\n", who, what);
  abort();
}

// Refs in every picture point into the first one's bytes, so that two
// pictures compare equal byte for byte.
uint8_t* RefBase = nullptr;

Ref MapRef(Ref w) {
  if (!IsHeapPtr(w) || NumObjects == 0) return w;
  uint32_t off = uint32_t(RefToPointer(w) - Heap);
  if (off < Starts[0]) return w;
  uint32_t lo = 0, hi = NumObjects;  // last start <= off
  while (hi - lo > 1) {
    uint32_t mid = (lo + hi) / 2;
    if (Starts[mid] <= off) lo = mid; else hi = mid;
  }
  return PointerToRef(RefBase + Places[lo] + (off - Starts[lo]));
}

bool InImage(Ref w) {
  if (!IsPointer(w)) return false;
  uint8_t* p = RefToPointer(w);
  return p >= RefBase && p < RefBase + ImageSize;
}

void Build(Image& img, const char* who) {
  NumObjects = 0;
  uint32_t place = 0;
  uint64_t room = 0;
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) {
    Starts[NumObjects] = uint32_t(reinterpret_cast<uint8_t*>(o) - Heap);
    Places[NumObjects++] = place;
    place += uint32_t(ObjectEnd(o) - reinterpret_cast<uint8_t*>(o));
    room += ObjectRoom(o);
    if (ObjectExtentEnd(o) > NextFree) Fail(who, "an object runs past the end of the heap");
  }
  if (room != HiddenRoom) Fail(who, "the hidden room is not the sum of the objects' room");
  if (Heap + place != CountedNextFree()) Fail(who, "the counted free bytes disagree with the objects");
  img.used = place;
  for (uint32_t i = 0; i < NumObjects; i++) {
    ObjHeader* o = reinterpret_cast<ObjHeader*>(Heap + Starts[i]);
    uint8_t* d = img.bytes + Places[i];
    uint32_t length = kHeaderSize + GetObjectSize(o);
    uint32_t rounded = uint32_t(ObjectEnd(o) - reinterpret_cast<uint8_t*>(o));
    memcpy(d, o, length);
    memset(d + length, 0, rounded - length);
    ObjHeader* c = reinterpret_cast<ObjHeader*>(d);
    c->reserved = 0;
    ForEachObjectRef(c, [&](Ref& w) { w = MapRef(w); });
  }
  img.numRoots = 0;
  ForEachRoot([&](Ref& r) { img.roots[img.numRoots++] = MapRef(r); });
}

void Compare(const Image& a, const Image& b, const char* who) {
  if (a.used != b.used) Fail(who, "the heaps differ in size");
  if (memcmp(a.bytes, b.bytes, a.used) != 0) {
    for (size_t i = 0; i < a.used; i++)
      if (a.bytes[i] != b.bytes[i]) {
        fprintf(stderr, "%s: byte %zu of %zu differs (%02x, %02x); resized object at %zu, %u to %u bytes\n", who, i,
                a.used, a.bytes[i], b.bytes[i], ResizedAt, OldSize, NewSize);
        break;
      }
    Fail(who, "the heaps differ");
  }
  if (a.numRoots != b.numRoots || memcmp(a.roots, b.roots, sizeof(Ref) * size_t(a.numRoots)) != 0)
    Fail(who, "the roots differ");
}

// The specified resize, applied to a picture: the object's size word, the
// move of every later object and the rewrite of the Refs to them.
void SpecifiedResize(Image& img, size_t at, uint32_t sizeWord) {
  ObjHeader* o = reinterpret_cast<ObjHeader*>(img.bytes + at);
  uint8_t* end = img.bytes + img.used;
  uint8_t* oldEnd = ObjectEnd(o);
  if (oldEnd > end) oldEnd = end;
  o->sizeWord = sizeWord;
  uint8_t* newEnd = ObjectEnd(o);
  int64_t d = newEnd - oldEnd;
  if (d == 0) return;
  memmove(newEnd, oldEnd, size_t(end - oldEnd));
  img.used = size_t(int64_t(img.used) + d);
  end = img.bytes + img.used;
  if (newEnd >= end) return;
  Ref threshold = PointerToRef(oldEnd);
  auto adjust = [&](Ref& w) {
    if (w >= threshold && InImage(w)) w += Ref(d);
  };
  for (uint8_t* p = img.bytes; p < end; p = ObjectEnd(reinterpret_cast<ObjHeader*>(p)))
    ForEachObjectRef(reinterpret_cast<ObjHeader*>(p), adjust);
  for (int i = 0; i < img.numRoots; i++) adjust(img.roots[i]);
}

// The bytes a resize adds, and the padding after a shrunk payload, hold
// whatever lay there.
void ClearResizedTail(Image& img) {
  uint8_t* o = img.bytes + ResizedAt;
  uint32_t from = kHeaderSize + (OldSize < NewSize ? OldSize : NewSize);
  uint32_t to = uint32_t(AlignPtr(o + kHeaderSize + NewSize) - o);
  memset(o + from, 0, to - from);
}
}  // namespace

// False when the arena has no room for the pictures (a heap of hundreds of
// megabytes): the heap then runs without hidden room, so every resize is
// the plain one and there is nothing to compare.
bool FastCheckImagesReady = false;

void FastCheckSetUp() {
  FastCheckImagesReady = false;
  ImageSize = size_t(HeapEnd - Heap) + 16;
  uint64_t objects = uint64_t(HeapLimit - Heap) / 16 + 1;
  Expected.bytes = static_cast<uint8_t*>(HaikuAllocateBlock(ImageSize));
  Before.bytes = static_cast<uint8_t*>(HaikuAllocateBlock(ImageSize));
  Now.bytes = static_cast<uint8_t*>(HaikuAllocateBlock(ImageSize));
  RefBase = Expected.bytes;
  Starts = static_cast<uint32_t*>(HaikuAllocateBlock(objects * 4));
  Places = static_cast<uint32_t*>(HaikuAllocateBlock(objects * 4));
  FastCheckImagesReady = Expected.bytes && Before.bytes && Now.bytes && Starts && Places;
}

void FastCheckBeforeResize(ObjHeader* obj, uint32_t newSizeWord) {
  if (!FastCheckImagesReady) return;
  Build(Expected, "ResizeObject");
  Ref at = MapRef(PointerToRef(obj));
  ResizedAt = size_t(RefToPointer(at) - RefBase);
  OldSize = GetObjectSize(obj);
  NewSize = (newSizeWord >> 8) - kHeaderSize;
  SpecifiedResize(Expected, ResizedAt, newSizeWord);
  ClearResizedTail(Expected);
}

void FastCheckAfterResize() {
  if (!FastCheckImagesReady) return;
  Build(Now, "ResizeObject");
  ClearResizedTail(Now);
  Compare(Expected, Now, "ResizeObject");
}

void FastCheckTakeImage() {
  if (FastCheckImagesReady) Build(Before, "SqueezeHeap");
}

void FastCheckSameImage(const char* who) {
  if (!FastCheckImagesReady) return;
  Build(Now, who);
  Compare(Before, Now, who);
}

void FastCheckLayout(const char* who) {
  if (FastCheckImagesReady) Build(Now, who);
}
#endif
