// PushFunction and the call kinds, the current-function pointers, and the
// built-ins Perform and Apply. Owns FuncStack, FuncSP and the Cur* pointers.
#include "interp/funcstack.h"
#include <cstdio>
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "frames/lookup.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "native/native.h"

FuncEntry FuncStack[kFuncStackSize];
int32_t FuncSP = -1;
bool EntryUnderConstruction = false;
ObjHeader* CurInstructions = nullptr;
ObjHeader* CurLiterals = nullptr;
ObjHeader* CurLocals = nullptr;
bool CompactionUnderway = false;
bool CallWasStarted = false;

// CodeBlock elements, by position.
constexpr int kCodeInstructions = 1;
constexpr int kCodeLiterals = 2;
constexpr int kCodeArgFrame = 3;
constexpr int kCodeNumArgs = 4;

// Pointers whose objects are not of the expected kind are left null; the
// instruction loop refuses to run such a function.
void UpdateGlobalPointers() {
  if (FuncSP < 0 || CompactionUnderway) return;
  FuncEntry& e = FuncStack[FuncSP];
  if (e.function == NILREF) return;
  // ReplaceObject can put anything in these fields; nothing is read
  // outside an object because of it.
  if (!IsFrame(e.function) || GetNumSlots(RefToObject(e.function)) <= kCodeLiterals) {
    CurInstructions = CurLiterals = nullptr;
    CurLocals = IsFrame(e.locals) ? RefToObject(e.locals) : nullptr;
    return;
  }
  Ref* slots = ObjectSlots(RefToObject(e.function));
  Ref ins = slots[kCodeInstructions];
  Ref lits = slots[kCodeLiterals];
  CurInstructions = IsBinary(ins) ? RefToObject(ins) : nullptr;
  CurLiterals = IsArray(lits) ? RefToObject(lits) : nullptr;
  CurLocals = IsFrame(e.locals) ? RefToObject(e.locals) : nullptr;
}

static const char* EntryName(Ref name) { return IsSymbol(name) ? SymbolName(name) : "function name unknown"; }

// Ends a half-built call: the entry is dropped first so the report never
// lists it.
[[noreturn]] static void CallFails(const char* prefix) {
  EntryUnderConstruction = false;
  FuncSP--;
  Crash(prefix);
}
[[noreturn]] static void CallFails(const char* prefix, Ref name) {
  EntryUnderConstruction = false;
  FuncSP--;
  CrashWith(prefix, EntryName(name));
}

// The classes of functions, compared by name once and then by Ref.
static KnownSymbol CodeBlockClass{"CodeBlock"};
static KnownSymbol HaikuFunctionClass{"HaikuFunction"};

void PushFunction(uint32_t kind, uint32_t count) {
  if (++FuncSP == kFuncStackSize) {
    FuncSP = kFuncStackSize - 1;
    Crash("PushFunction: function stack size limit reached");
  }
  FuncEntry& e = FuncStack[FuncSP];
  e.function = e.locals = e.receiver = e.implementor = e.name = NILREF;
  e.pc = 0;
  EntryUnderConstruction = true;
  Ref fn = NILREF;

  switch (kind) {
    case kCall:
      e.name = PopRef();
      if (!IsSymbol(e.name)) CallFails("PushFunction: global function name must be a symbol");
      fn = GetSlot(FunctionsRef, e.name);
      if (!GetSlotSuccess) {
        EntryUnderConstruction = false;
        FuncSP--;
        CallIgfn(FuncStack[FuncSP + 1].name, count);
        return;
      }
      break;
    case kSend:
    case kSendIfDefined:
    case kResend:
    case kResendIfDefined: {
      e.name = PopRef();
      if (!IsSymbol(e.name)) CallFails("PushFunction: message name must be a symbol");
      if (kind == kSend || kind == kSendIfDefined) {
        e.receiver = PopRef();
        if (!IsFrame(e.receiver)) CallFails("PushFunction: message receiver must be a frame");
        fn = FullLookup(e.receiver, e.name);
      } else {
        if (FuncSP == 0) CallFails("PushFunction: resend outside a method");
        e.receiver = FuncStack[FuncSP - 1].receiver;
        if (!IsFrame(FuncStack[FuncSP - 1].implementor))
          CallFails("PushFunction: resend from a function whose implementor is not a frame");
        Ref protoSym = InternKnown(ProtoSymbol);
        Ref start = GetSlot(FuncStack[FuncSP - 1].implementor, protoSym);
        fn = ProtoLookup(start, e.name);
      }
      if (fn == NILREF) {
        if (kind == kSendIfDefined || kind == kResendIfDefined) {
          EntryUnderConstruction = false;
          FuncSP--;
          UpdateGlobalPointers();
          RefStackDrop(int(count));
          PushRef(NILREF);
          return;
        }
        CallFails("PushFunction: no method ", e.name);
      }
      e.implementor = LookupImplementor;
      break;
    }
    case kInvoke:
      fn = PopRef();
      break;
    default:
      CallFails("PushFunction: invalid call kind");
  }

  if (RefSP + 1 < int32_t(count)) CallFails("PushFunction: fewer arguments on the stack than the call passes");
  if (!IsFrame(fn)) CallFails("PushFunction: not a function: ", e.name);
  PushRef(fn);  // interning may move it
  Ref classSym = InternKnown(ClassSymbol);
  fn = PopRef();
  Ref cls = GetSlot(fn, classSym);
  if (IsKnownSymbol(cls, CodeBlockClass)) {
    ObjHeader* f = RefToObject(fn);
    if (GetNumSlots(f) <= kCodeNumArgs) CallFails("PushFunction: malformed function: ", e.name);
    Ref numArgs = ObjectSlots(f)[kCodeNumArgs];
    if (!IsInteger(numArgs) || uint32_t(RefToInteger(numArgs)) != count)
      CallFails("PushFunction: wrong number of parameters for ", e.name);
    Ref tmpl = ObjectSlots(f)[kCodeArgFrame];
    if (!IsFrame(tmpl) || GetNumSlots(RefToObject(tmpl)) < 3 + count)
      CallFails("PushFunction: arg frame template too small for ", e.name);
    e.function = fn;
    Ref locals = Clone(tmpl);
    e.locals = locals;
    Ref* a = ObjectSlots(RefToObject(locals));
    if (kind == kCall || kind == kInvoke) {
      e.receiver = a[1];
      e.implementor = a[2];
    }
    a[1] = e.receiver;
    a[2] = e.implementor;
    for (uint32_t i = 0; i < count; i++) a[3 + i] = RefStack[RefSP - int32_t(count) + 1 + int32_t(i)];
    RefSP -= int32_t(count);
    EntryUnderConstruction = false;
    UpdateGlobalPointers();
    return;
  }
  EntryUnderConstruction = false;
  FuncSP--;
  if (IsKnownSymbol(cls, HaikuFunctionClass)) {
    UpdateGlobalPointers();
    Ref result = HaikuCallHaikuFunction(fn, count);
    PushRef(result);
    return;
  }
  CrashWith("PushFunction: not a function: ", EntryName(FuncStack[FuncSP + 1].name));
}

Ref IgfnPerform() {
  Ref args = IgfnPar[2];
  if (!IsArray(args)) Crash("IgfnPerform: expected an array");
  uint32_t n = GetNumSlots(RefToObject(args));
  for (uint32_t i = 0; i < n; i++) PushRef(ObjectSlots(RefToObject(IgfnPar[2]))[i]);
  PushRef(IgfnPar[0]);
  PushRef(IgfnPar[1]);
  PushFunction(kSend, n);
  return StartedCall();
}

Ref IgfnApply() {
  Ref args = IgfnPar[1];
  if (!IsArray(args)) Crash("IgfnApply: expected an array");
  uint32_t n = GetNumSlots(RefToObject(args));
  for (uint32_t i = 0; i < n; i++) PushRef(ObjectSlots(RefToObject(IgfnPar[1]))[i]);
  PushRef(IgfnPar[0]);
  PushFunction(kInvoke, n);
  return StartedCall();
}
