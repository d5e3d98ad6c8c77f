// The classed binaries the machine understands itself: Real and String.
#include <cstring>
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"

// The class symbols are compared by name once and then remembered (memory/
// symbol.h), so a class test of a Real or a String costs a comparison of
// Refs.
KnownSymbol StringClass{"String"};
namespace {
KnownSymbol RealClass{"Real"};
KnownSymbol RealSymbol{"Real"};
}  // namespace

bool IsString(Ref r) { return IsBinary(r) && IsKnownSymbol(RefToObject(r)->classWord, StringClass); }
bool IsReal(Ref r) {
  return IsBinary(r) && GetObjectSize(RefToObject(r)) == 8 && IsKnownSymbol(RefToObject(r)->classWord, RealClass);
}

double GetReal(Ref r) {
  const uint8_t* p = ObjectPayload(RefToObject(r));
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = (bits << 8) | p[i];
  double x;
  memcpy(&x, &bits, 8);
  return x;
}

Ref MakeReal(double x) {
  PushRef(InternKnown(RealSymbol));  // the allocation may move the symbol
  ObjHeader* o = AllocateObject(8, kBinaryFlags);
  o->classWord = PopRef();
  uint64_t bits;
  memcpy(&bits, &x, 8);
  uint8_t* p = ObjectPayload(o);
  for (int i = 7; i >= 0; i--) {
    p[i] = uint8_t(bits);
    bits >>= 8;
  }
  return PointerToRef(o);
}
