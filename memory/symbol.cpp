// Symbol hashing, comparison and interning.
#include "memory/symbol.h"
#include <cstring>
#include "memory/heap.h"

static inline unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

uint32_t SymbolHash(const char* name) {
  uint32_t sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) sum += Upper(*p);
  return sum * 0x9E3779B9u;
}

bool CStrEqual(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; p++, q++) {
    if (Upper(*p) != Upper(*q)) return false;
    if (*p == 0) return true;
  }
}

Ref Intern(const char* name) {
  uint32_t hash = SymbolHash(name);
  for (ObjHeader* o = GetFirstObject(); o; o = GetNextObject(o)) {
    if (o->classWord == kSymbolClassMarker && GetObjPrimClass(o) == kBinaryFlags && GetObjectSize(o) >= 5) {
      uint8_t* payload = ObjectPayload(o);
      if (*reinterpret_cast<uint32_t*>(payload) == hash &&
          memchr(payload + 4, 0, GetObjectSize(o) - 4) &&
          CStrEqual(reinterpret_cast<const char*>(payload + 4), name))
        return PointerToRef(o);
    }
  }
  size_t len = strlen(name);
  ObjHeader* o = AllocateObject(int32_t(4 + len + 1), kBinaryFlags);
  o->classWord = kSymbolClassMarker;
  uint8_t* payload = ObjectPayload(o);
  memcpy(payload, &hash, 4);
  memcpy(payload + 4, name, len + 1);
  return PointerToRef(o);
}

bool SymbolMatchesString(Ref r, const char* name) {
  return IsSymbol(r) && CStrEqual(SymbolName(r), name);
}
