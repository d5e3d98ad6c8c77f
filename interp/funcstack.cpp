// PushFunction and the call kinds, the current-function pointers, and the
// built-ins Perform and Apply. Owns FuncStack, FuncSP and the Cur* pointers.
#include "interp/funcstack.h"
#include "interp/call_fast.h"
#include <cstdio>
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "frames/lookup.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "native/native.h"
#include "package/loader.h"

FuncEntry FuncStack[kFuncStackSize];
int32_t FuncSP = -1;
bool EntryUnderConstruction = false;
ObjHeader* CurInstructions = nullptr;
ObjHeader* CurLiterals = nullptr;
ObjHeader* CurLocals = nullptr;
bool CompactionUnderway = false;
bool CallWasStarted = false;


void UpdateGlobalPointers() { RefreshGlobalPointers(); }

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

KnownSymbol CodeBlockClass{"CodeBlock"};
KnownSymbol HaikuFunctionClass{"HaikuFunction"};

#ifdef VEL_LOOP_CHECK
void CheckFastCall(Ref name, Ref receiver, Ref fn, Ref implementor) {
  Ref general;
  if (receiver == NILREF) {
    general = GetSlotSearched(FunctionsRef, name);
    if (!GetSlotSuccess) general = NILREF;
  } else {
    general = FullLookup(receiver, name);
  }
  bool same = general == fn && (receiver == NILREF || LookupImplementor == implementor);
  Ref cls = GetSlotSearched(fn, InternKnown(ClassSymbol));
  same = same && GetSlotSuccess && IsSymbol(cls) && SymbolMatchesString(cls, "CodeBlock");
  if (!same) Crash("PushFunction check: the fast call took another function");
}
#endif

PackageCall PackageCalls[kPackageCalls];

static bool InPackage(Ref r) {
  uint8_t* p = RefToPointer(r);
  for (int i = 0; i < NumPackages && i < kMaxPackages; i++) {
    uint8_t* from = Package[i];
    if (!from || p < from || p >= from + PackageLength[i]) continue;
    uint64_t room = uint64_t(from + PackageLength[i] - p);
    return room >= kHeaderSize && (RefToObject(r)->sizeWord >> 8) <= room;
  }
  return false;
}

#ifdef VEL_FAST_CHECK
// The checks made again the general way (the class by the plain chain
// search) must find the remembered template.
void CheckPackageCall(Ref fn, uint32_t count, Ref tmpl) {
  bool same = IsFrame(fn) && GetNumSlots(RefToObject(fn)) > kCodeNumArgs;
  if (same) {
    Ref cls = GetSlotSearched(fn, ClassSymbol.sym);
    const Ref* slots = ObjectSlots(RefToObject(fn));
    same = GetSlotSuccess && IsSymbol(cls) && SymbolMatchesString(cls, "CodeBlock") &&
           slots[kCodeNumArgs] == IntegerToRef(int32_t(count)) && slots[kCodeArgFrame] == tmpl && IsFrame(tmpl) &&
           GetNumSlots(RefToObject(tmpl)) >= 3 + count;
  }
  if (!same) Crash("PushFunction check: a remembered package function changed");
}
#endif

Ref PackageTemplateMiss(Ref fn, uint32_t count) {
  Ref tmpl = FastTemplate(fn, count);
  if (tmpl != NILREF && InPackage(fn) && InPackage(tmpl))
    PackageCalls[(fn * 0x9E3779B1u) >> 26] = {fn, tmpl, count, SlotCacheResets};
  return tmpl;
}

// The walk of a send along _proto, remembered by the receiver's map and
// the message: for each frame on the way its map and the fewest slots the
// answers need, where its _proto slot lies (all but the last) and where
// the last holds the method. Every answer comes from the lookup cache and
// depends on the maps alone, so the walk holds while the cache entries
// would (the same epoch) and while each frame met has the map remembered;
// the _proto values are read afresh each time.
constexpr uint32_t kSendSteps = 4;
struct SendWalk {
  Ref map[kSendSteps];
  int32_t need[kSendSteps];
  int32_t protoFromEnd[kSendSteps];
  Ref name;
  Ref proto;       // the _proto symbol the answers are for
  uint32_t epoch;   // 0: every map and the name are package objects
  uint32_t resets;  // SlotCacheResets when it was made
  uint32_t steps;   // 0: empty
  int32_t methodFromEnd;
};
static SendWalk SendWalks[512];

static inline SendWalk& SendWalkFor(Ref map, Ref name) {
  uint32_t h = map * 0x9E3779B1u ^ name * 0x85EBCA77u;
  return SendWalks[(h ^ (h >> 16)) & 511];
}

// The method along the remembered walk (its holder in *holder), or nil when
// the walk does not hold for this receiver.
[[gnu::always_inline]] static inline Ref WalkSend(const SendWalk& w, Ref receiver, Ref name, Ref* holder) {
  if (w.name != name || w.proto != ProtoSymbol.sym || w.resets != SlotCacheResets ||
      (w.epoch != 0 && w.epoch != SlotCacheEpoch))
    return NILREF;
  Ref q = receiver;
  for (uint32_t k = 0;; k++) {
    ObjHeader* f = RefToObject(q);
    uint32_t n = GetNumSlots(f);
    if (f->classWord != w.map[k] || int64_t(n) < w.need[k]) return NILREF;
    if (k + 1 == w.steps) {
      *holder = q;
      return ObjectSlots(f)[n - w.methodFromEnd];
    }
    q = ObjectSlots(f)[n - w.protoFromEnd[k]];
    if (!IsFrame(q)) return NILREF;
  }
}

// A send whose method is found along the receiver's _proto chain through
// the lookup cache alone (every step a cached answer), and is a CodeBlock
// that takes the arguments: the same entry as the general path makes. The
// general lookup keeps three Refs on the stack while it interns; the stack
// must have room for them, as it must there.
bool FastSend(uint32_t count) {
  if (FuncSP + 1 >= kFuncStackSize || RefSP < 1 || RefSP + 2 >= kRefStackSize - 1) return false;
  Ref name = RefStack[RefSP], receiver = RefStack[RefSP - 1];
  if (!IsSymbol(name) || !IsFrame(receiver)) return false;
  if (!ProtoSymbol.sym || ProtoSymbol.epoch != SymbolEpoch || !ParentSymbol.sym || ParentSymbol.epoch != SymbolEpoch)
    return false;
  SendWalk& w = SendWalkFor(RefToObject(receiver)->classWord, name);
  Ref q = NILREF;
  Ref fn = WalkSend(w, receiver, name, &q);
  if (fn == NILREF) {
    // The walk through the cache, remembered when every step is there.
    SendWalk made;
    made.name = name;
    made.proto = ProtoSymbol.sym;
    made.epoch = IsHeapPtr(name) ? SlotCacheEpoch : 0;
    made.resets = SlotCacheResets;
    q = receiver;
    for (uint32_t steps = 0;; steps++) {
      ObjHeader* f = RefToObject(q);
      const SlotCacheEntry* found = SlotCacheFind(f, name);
      if (!found) return false;
      int32_t i = SlotCacheAnswer(found, f, name);
      if (steps < kSendSteps) {
        made.map[steps] = f->classWord;
        made.need[steps] = found->need;
        if (found->epoch) made.epoch = SlotCacheEpoch;
      }
      if (i >= 0) {
        fn = ObjectSlots(f)[i];
        made.steps = steps + 1;
        made.methodFromEnd = found->fromEnd;
        break;
      }
      if (steps == 16) return false;
      const SlotCacheEntry* link = SlotCacheFind(f, ProtoSymbol.sym);
      if (!link) return false;
      int32_t p = SlotCacheAnswer(link, f, ProtoSymbol.sym);
      if (p < 0) return false;  // the _parent chain
      if (steps < kSendSteps) {
        made.protoFromEnd[steps] = link->fromEnd;
        if (link->need > made.need[steps]) made.need[steps] = link->need;
        if (link->epoch) made.epoch = SlotCacheEpoch;
      }
      q = ObjectSlots(f)[p];
      if (!IsFrame(q)) return false;
    }
    if (made.steps <= kSendSteps && fn != NILREF) w = made;
  }
  if (fn == NILREF || RefSP - 2 < int32_t(count) - 1) return false;
  Ref tmpl = PackageTemplate(fn, count);
  if (tmpl == NILREF) return false;
#ifdef VEL_LOOP_CHECK
  CheckFastCall(name, receiver, fn, q);
#endif
  LookupImplementor = q;
  RefSP -= 2;
  EnterCodeBlock(fn, tmpl, name, receiver, q, count);
  return true;
}

void PushFunction(uint32_t kind, uint32_t count) {
  if (kind == kCall ? FastCall(count) != kCallDeclined : kind == kSend && FastSend(count)) return;
  PushFunctionGeneral(kind, count);
}

void PushFunctionGeneral(uint32_t kind, uint32_t count) {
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
