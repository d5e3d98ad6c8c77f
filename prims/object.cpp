// Object primitives: element access of arrays and strings, length, clone,
// class-of and set-class, array growth, and the stringer.
#include "frames/frame.h"
#include "interp/funcstack.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "prims/fqfn.h"

// Operands come off in reverse order of pushing: the new value when writing, then the index, then
// the object. A write also returns the value it stored, so both forms leave one result.
Ref Aref(bool write) {
  Ref value = write ? PopRef() : NILREF;
  if (!IsInteger(RefStackAt(0))) Crash("Aref: index for aref/set-aref must be an integer");
  int32_t index = RefToInteger(PopRef());
  if (index < 0) Crash("Aref: index for aref/set-aref must be non-negative");
  Ref obj = PopRef();
  if (!IsPointer(obj)) Crash("Aref: object for aref/set-aref can't be immediate");
  if (write && IsReadOnly(obj)) Crash("Aref: read-only");
  ObjHeader* o = RefToObject(obj);
  switch (GetObjPrimClass(o)) {
    case kBinaryFlags: {
      if (!IsString(obj)) Crash("Aref: binary object is not a string");
      // The bound is in two-byte units and counts a stored final 0 as well: a payload of 8 bytes
      // accepts indices 0 to 3. The cast is harmless because negative indices have already been
      // refused.
      if (uint32_t(index) >= GetObjectSize(o) / 2) Crash("Aref: string index out of bounds");
      // A unit is stored high byte first whatever the host's byte order, so 0x0141 is the bytes 01
      // 41.
      uint8_t* unit = ObjectPayload(o) + 2 * index;
      if (!write) return CharacterToRef((uint32_t(unit[0]) << 8) | unit[1]);
      uint32_t code = (value >> 4) & 0xFFFF;
      NoteBinaryWrite(o);
      unit[0] = uint8_t(code >> 8);
      unit[1] = uint8_t(code);
      return value;
    }
    case kArrayFlags:
      if (uint32_t(index) >= GetNumSlots(o)) Crash("Aref: array index out of bounds");
      if (!write) return ObjectSlots(o)[index];
      SetArrayElement(obj, index, value);
      return value;
    default:
      Crash("Aref: object for aref/set-aref must be array or string");
  }
}

Ref FqfnAref() { return Aref(false); }
Ref FqfnSetAref() { return Aref(true); }

// A binary gives its payload size in bytes, not characters: the String "abc" with its final 0
// gives 8. Arrays and frames give their slot count.
Ref FqfnLength() {
  Ref obj = PopRef();
  if (!IsPointer(obj)) Crash("FqfnLength: unexpected immediate");
  ObjHeader* o = RefToObject(obj);
  switch (GetObjPrimClass(o)) {
    case kBinaryFlags:
      return IntegerToRef(int32_t(GetObjectSize(o)));
    case kArrayFlags:
    case kFrameFlags:
      return IntegerToRef(int32_t(GetNumSlots(o)));
    default:
      return IntegerToRef(0);
  }
}

Ref FqfnClone() {
  Ref v = PopRef();
  return IsPointer(v) ? Clone(v) : v;
}

#ifdef VEL_LOOP_CHECK
void CheckCloneInPlace(Ref src, Ref copy) {
  ObjHeader* s = RefToObject(src);
  ObjHeader* c = RefToObject(copy);
  uint32_t size = GetObjectSize(s);
  // The copy must end exactly at NextFree, so this check has to run before anything else is
  // allocated.
  bool same = IsHeapPtr(copy) && c != s && c->sizeWord == (s->sizeWord & ~(kMarkBit | kScannedBit)) &&
              c->reserved == 0 && c->classWord == s->classWord && s->classWord != kSymbolClassMarker &&
              reinterpret_cast<uint8_t*>(c) + ObjectLength(size) == NextFree &&
              memcmp(ObjectPayload(c), ObjectPayload(s), size) == 0;
  if (!same) Crash("InstructionLoop check: the clone made at once differs from Clone's");
}
#endif

// The class names, interned once while they stay the first of their name.
KnownSymbol ClassOfNames[6] = {{"int"}, {"char"}, {"Boolean"}, {"Weird_Immediate"}, {"symbol"}, {"frame"}};

// The tests run from narrow to broad: TRUEREF must be caught before IsImmediate, which would call
// it Weird_Immediate, as happens to nil. KnownClassOf answers some of these cases without
// interning, so the two must agree.
Ref FqfnClassOf() {
  Ref v = PopRef();
  if (IsInteger(v)) return InternKnown(ClassOfNames[kClassOfInt]);
  if (IsCharacter(v)) return InternKnown(ClassOfNames[kClassOfChar]);
  if (v == TRUEREF) return InternKnown(ClassOfNames[kClassOfBoolean]);
  if (IsImmediate(v)) return InternKnown(ClassOfNames[kClassOfWeirdImmediate]);
  if (IsMagicPointer(v)) return NILREF;
  ObjHeader* o = RefToObject(v);
  // This comes before the switch because a symbol's class word is a marker, which must not be
  // handed out as a class.
  if (o->classWord == kSymbolClassMarker) return InternKnown(ClassOfNames[kClassOfSymbol]);
  switch (GetObjPrimClass(o)) {
    case kBinaryFlags:
    case kArrayFlags:
      return o->classWord;
    case kFrameFlags: {
      // Interning may allocate, and a collection can move the frame; v waits on the reference
      // stack and is read back, and o is not used again.
      PushRef(v);
      Ref classSym = InternKnown(ClassSymbol);
      v = PopRef();
      Ref cls = GetSlot(v, classSym);
      // A class slot that holds nil counts as no class slot.
      return cls != NILREF ? cls : InternKnown(ClassOfNames[kClassOfFrame]);
    }
    default:
      return InternKnown(ClassOfNames[kClassOfWeirdImmediate]);
  }
}

Ref FqfnSetClass() {
  Ref cls = PopRef();
  Ref obj = PopRef();
  if (!IsPointer(obj)) Crash("FqfnSetClass: can't set class of immediate");
  if (IsReadOnly(obj)) Crash("FqfnSetClass: read-only");
  ObjHeader* o = RefToObject(obj);
  switch (GetObjPrimClass(o)) {
    case kFrameFlags: {
      // Both operands go back on the stack while the class symbol is interned and the slot set,
      // since either step may move them.
      PushRef(obj);
      PushRef(cls);
      Ref classSym = InternKnown(ClassSymbol);
      SetSlot(RefStack[RefSP - 1], classSym, RefStack[RefSP]);
      RefSP -= 2;
      // Nothing was pushed since the drop, so this still reads obj: with obj at 4 and cls at 5,
      // RefSP falls to 3 and index 4 is returned.
      return RefStack[RefSP + 1];
    }
    case kBinaryFlags:
    case kArrayFlags:
      // A symbol's class word is its marker; an object made into a symbol
      // this way would have no name to read.
      if (cls == kSymbolClassMarker) Crash("FqfnSetClass: can't make a symbol");
      // A symbol that loses its marker is no longer found by Intern, and a
      // map that has it as a tag is no longer one a search accepts.
      if (o->classWord == kSymbolClassMarker) {
        SymbolIndexDrop();
        SlotCacheDrop();
      }
      NoteArrayWrite(o);
      o->classWord = cls;
      return obj;
    default:
      return obj;
  }
}

// Grows the array by one slot at its end and returns the added value, not the array.
Ref FqfnAddArraySlot() {
  Ref arr = RefStackAt(1);
  if (!IsArray(arr)) Crash("FqfnAddArraySlot: not an array");
  if (IsReadOnly(arr)) Crash("FqfnAddArraySlot: read-only");
  ObjHeader* o = RefToObject(arr);
  uint32_t n = GetNumSlots(o);
  // With n below this limit, (n + 1) * 4 cannot exceed kMaxPayload.
  if (n >= uint32_t(kMaxPayload / 4)) Crash("FqfnAddArraySlot: array too large");
  // Both operands stay on the stack during the resize, which may move objects; the array is looked
  // up afresh afterwards. Three slots become 16 bytes, and the value goes in slot 3.
  ResizeObject(o, int32_t((n + 1) * 4));
  Ref value = PopRef();
  ObjectSlots(RefToObject(PopRef()))[n] = value;
  return value;
}

KnownSymbol StringerName{"Stringer"};

// The operand is left on the stack as the call's single argument.
Ref FqfnStringer() {
  PushRef(InternKnown(StringerName));
  PushFunction(kCall, 1);
  return StartedCall();
}
