// The fast calls: a call of a global function and a send along _proto
// whose every step the lookup cache answers, made without the general
// steps of PushFunction. Inline so that the instruction loop's call
// instructions run them in place; PushFunction (interp/funcstack.cpp) runs
// the same code for the calls that do not come from the loop.
//
// Each makes exactly the entry, the clone and the stack the general path
// makes, at the same point of allocation, or changes nothing and declines.
#pragma once
#include "builtins/igfn.h"
#include "frames/frame.h"
#include "frames/lookup.h"
#include "interp/decoded.h"
#include "interp/funcstack.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"

// The classes of functions, compared by name once and then by Ref.
extern KnownSymbol CodeBlockClass;
extern KnownSymbol HaikuFunctionClass;

#ifdef VEL_LOOP_CHECK
// The fast call or send must have taken the function and implementor the
// general lookups give (receiver nil: a call of a global function).
void CheckFastCall(Ref name, Ref receiver, Ref fn, Ref implementor);
#endif
#ifdef VEL_LOOP_CHECK
// The entry a fast call made must be what the general call makes: the
// clone a copy of the function's template with the receiver, implementor
// and arguments in place, the current-function pointers what
// UpdateGlobalPointers gives, the stacks where the general call leaves
// them. send: the call was a send, whose receiver and implementor were
// given (comparable unless a collection ran: moved).
void CheckEnteredCall(bool send, bool moved, Ref receiver, Ref implementor, uint32_t count, int32_t sp);
#endif
#ifdef VEL_FAST_CHECK
struct PackageCall;
void CheckPackageCall(const PackageCall& m);
#endif

// The class, parameter count and template of fn as the general path wants
// them, all read through the lookup cache: the template, or nil.
// With cls, the cache is asked through that copy of an entry first (as
// SiteSlotProbe does).
[[gnu::always_inline]] inline Ref FastTemplate(Ref fn, uint32_t count, SlotCacheEntry* cls = nullptr) {
  if (!IsFrame(fn) || !ClassSymbol.sym || ClassSymbol.epoch != SymbolEpoch) return NILREF;
  ObjHeader* f = RefToObject(fn);
  int32_t c = cls ? SiteSlotProbe(cls, f, ClassSymbol.sym) : SlotCacheProbe(f, ClassSymbol.sym);
  if (c < 0 || !IsKnownSymbol(ObjectSlots(f)[c], CodeBlockClass) || GetNumSlots(f) <= kCodeNumArgs) return NILREF;
  Ref numArgs = ObjectSlots(f)[kCodeNumArgs];
  Ref tmpl = ObjectSlots(f)[kCodeArgFrame];
  if (numArgs != IntegerToRef(int32_t(count)) || !IsFrame(tmpl) || GetNumSlots(RefToObject(tmpl)) < 3 + count)
    return NILREF;
  return tmpl;
}

// What FastTemplate found for a function of a package, remembered by its
// Ref: a package's objects never change (every store refuses read-only
// objects, ReplaceObject rewrites only the heap and the roots), so the
// function's class, count and template stay what they were until packages
// are loaded again (SlotCacheResets). The class symbol must still be
// interned, as FastTemplate wants, so that the general path would intern
// nothing either.
// The function's instructions and literals are remembered too, as
// UpdateGlobalPointers would find them (null for an object of another
// kind): they lie in a package as well, and never move.
struct PackageCall {
  Ref fn;
  Ref tmpl;
  uint32_t count;
  uint32_t resets;
  ObjHeader* ins;
  ObjHeader* lits;
};
constexpr uint32_t kPackageCalls = 64;
extern PackageCall PackageCalls[kPackageCalls];
// FastTemplate for a function that is not in the heap, remembered when
// the function and its template lie in a package.
Ref PackageTemplateMiss(Ref fn, uint32_t count);

// The template, or nil; *memo is the remembered package function when
// there is one.
[[gnu::always_inline]] inline Ref PackageTemplate(Ref fn, uint32_t count, const PackageCall** memo,
                                                  SlotCacheEntry* cls = nullptr) {
  if (IsHeapPtr(fn)) return FastTemplate(fn, count, cls);
  const PackageCall& m = PackageCalls[(fn * 0x9E3779B1u) >> 26];
  if (m.fn == fn && m.count == count && m.resets == SlotCacheResets && ClassSymbol.sym &&
      ClassSymbol.epoch == SymbolEpoch) {
#ifdef VEL_FAST_CHECK
    CheckPackageCall(m);
#endif
    *memo = &m;
    return m.tmpl;
  }
  return PackageTemplateMiss(fn, count);
}

// The start of an arg frame cloned in place from the template src (whose
// size word is sizeWord) into l: the header as Clone makes it, slot 0, the
// receiver and implementor (the template's when *receiver is nil: a call,
// which then gives them back), and the count arguments. The template's
// slots are returned; the caller copies those after the arguments.
[[gnu::always_inline]] inline const Ref* FillArgFrame(ObjHeader* l, ObjHeader* src, uint32_t sizeWord, Ref* receiver,
                                                      Ref* implementor, const Ref* args, uint32_t count) {
  l->sizeWord = sizeWord & ~(kMarkBit | kScannedBit);
  l->reserved = 0;
  l->classWord = src->classWord;
  const Ref* from = ObjectSlots(src);
  Ref* a = ObjectSlots(l);
  a[0] = from[0];
  if (*receiver == NILREF) {
    *receiver = from[1];
    *implementor = from[2];
  }
  a[1] = *receiver;
  a[2] = *implementor;
  switch (count) {
    case 0:
      break;
    case 1:
      a[3] = args[0];
      break;
    case 2:
      a[3] = args[0];
      a[4] = args[1];
      break;
    default:
      for (uint32_t k = 0; k < count; k++) a[3 + k] = args[k];
  }
  return from;
}

// Pushes the entry of a call whose checks have all passed, as the general
// path does: the callee and, for a send, the receiver are off the stack,
// the arguments still on it, the top count entries up to index sp; RefSP
// is sp or more. memo: the remembered package function fn, or null.
[[gnu::always_inline]] inline void EnterCodeBlock(Ref fn, Ref tmpl, Ref name, Ref receiver, Ref implementor,
                                                  uint32_t count, const PackageCall* memo, int32_t sp) {
  // FuncSP and RefSP are read once and written once: every store of a Ref
  // might otherwise be taken to change them.
  int32_t depth = FuncSP + 1;
  FuncSP = depth;
  ForgetCaller(depth);
  FuncEntry& e = FuncStack[depth];
  const Ref* args = &RefStack[sp - int32_t(count) + 1];
#ifdef VEL_LOOP_CHECK
  const Ref sendReceiver = receiver, sendImplementor = implementor;
  bool moved = true;
#endif
  ObjHeader* l;
  Ref* a;
  ObjHeader* src = RefToObject(tmpl);
  uint64_t length = ObjectLength(GetObjectSize(src));
  l = AllocateInPlace(length);
  if (__builtin_expect(l != nullptr, 1)) {
    // The clone made in place, as Clone copies: nothing can collect or
    // fail on the way, so the entry is written with its final values at
    // once.
    const Ref* from = FillArgFrame(l, src, src->sizeWord, &receiver, &implementor, args, count);
    a = ObjectSlots(l);
    uint32_t n = GetNumSlots(src);
    for (uint32_t k = 3 + count; k < n; k++) a[k] = from[k];
    e.function = fn;
    e.pc = 0;
    e.name = name;
    e.locals = PointerToRef(l);
    e.receiver = receiver;
    e.implementor = implementor;
#ifdef VEL_LOOP_CHECK
    moved = false;
#endif
  } else {
    e.function = fn;
    e.pc = 0;
    e.name = name;
    e.locals = NILREF;
    e.receiver = receiver;
    e.implementor = implementor;
    // The clone may collect: the entry's fields are roots meanwhile, and
    // the template is reached through the function. It pushes the
    // template above sp.
    EntryUnderConstruction = true;
    RefSP = sp;
    Ref locals = Clone(tmpl);
    e.locals = locals;
    l = RefToObject(locals);
    a = ObjectSlots(l);
    if (receiver == NILREF) {
      e.receiver = a[1];
      e.implementor = a[2];
    } else {
      a[1] = e.receiver;
      a[2] = e.implementor;
    }
    for (uint32_t k = 0; k < count; k++) a[3 + k] = args[k];
    EntryUnderConstruction = false;
    fn = e.function;
  }
  RefSP = sp - int32_t(count);
  CurLocals = l;
  if (memo) {
    CurInstructions = memo->ins;
    CurLiterals = memo->lits;
  } else {
    // What UpdateGlobalPointers would find: the function is a frame of
    // five slots or more, the locals a frame.
    const Ref* slots = ObjectSlots(RefToObject(fn));
    Ref ins = slots[kCodeInstructions], lits = slots[kCodeLiterals];
    CurInstructions = IsBinary(ins) ? RefToObject(ins) : nullptr;
    CurLiterals = IsArray(lits) ? RefToObject(lits) : nullptr;
  }
#ifdef VEL_LOOP_CHECK
  CheckEnteredCall(sendReceiver != NILREF, moved, sendReceiver, sendImplementor, count, sp);
#endif
}

// What a call or send remembers at its place of the function it entered:
// the function and every answer of the general path's checks on it (its
// class, parameter count and template), with the loop's view of its code
// (instructions, their decoded form, literals) and of the arg frame the
// clone will be. It holds while none of what those answers come from can
// have changed: no heap object moved and no map was written (the lookup
// cache's epoch and resets), no symbol moved (so the class symbol and the
// names stay what they were and the general path would intern nothing),
// the decoded forms were not dropped (the form stays this binary's); and,
// unless the function, its template, instructions and literals all lie in
// a package (which never change), the function's map and size, the slots
// the checks read and the sizes of the template, instructions and
// literals are as they were (they are compared at every use).
struct FnMemo {
  Ref fn;
  uint64_t record;  // RecordEpoch when made; 0: empty
#ifdef VEL_LOOP_CHECK
  // the four epochs the record epoch stands for, as they were then
  uint32_t epoch;  // SlotCacheEpoch
  uint32_t resets;
  uint32_t symEpoch;
  uint32_t areaResets;
#endif
  bool fixed;  // all four in a package: nothing below is compared
  int32_t classSlot;
  Ref fnMap;
  uint32_t fnSizeWord;
  Ref cls, insRef, litsRef, tmpl, numArgs;
  uint64_t codeSlots[2];  // elements 1 to 4 of the function as they were
  uint32_t tmplSizeWord, insSizeWord, litsSizeWord;
  ObjHeader* tmplObj;
  ObjHeader* ins;
  ObjHeader* lits;
  uint64_t length;  // the clone's bytes in the heap
  bool locals;      // the template has slots after the arguments
  // the loop's view of the callee
  const uint8_t* code;
  DecodedEntry* dec;
  const Ref* litSlots;
  uintptr_t len, nlits, nloc;
  uint32_t size;
};

#ifdef VEL_LOOP_CHECK
// The remembered function checked the general way: class by the plain
// chain search, count, template, instructions, literals and the views
// derived from them.
void CheckFnMemo(const FnMemo& m, uint32_t count);
#endif

#ifdef VEL_LOOP_CHECK
// A record whose RecordEpoch holds must find its four epochs holding too.
void CheckRecordEpochs(bool hold);
#endif
// Whether the epochs m was made under still hold: one compare of the
// record epoch, which changes with each of the four.
[[gnu::always_inline]] inline bool FnMemoEpochs(const FnMemo& m) {
  if (m.record != RecordEpoch) return false;
#ifdef VEL_LOOP_CHECK
  CheckRecordEpochs(m.epoch == SlotCacheEpoch && m.resets == SlotCacheResets && m.symEpoch == SymbolEpoch &&
                    m.areaResets == DecodedAreaResets);
#endif
  return true;
}
// Whether m, whose epochs hold, still answers for its function.
[[gnu::always_inline]] inline bool FnMemoRest(const FnMemo& m) {
  if (__builtin_expect(m.fixed, 1)) return true;
  Ref fn = m.fn;
  ObjHeader* f = RefToObject(fn);
  const Ref* s = ObjectSlots(f);
  // (the instructions, literals, template and count, elements 1 to 4, as
  // two words)
  uint64_t w[2];
  memcpy(w, &s[kCodeInstructions], sizeof w);
  return f->classWord == m.fnMap && f->sizeWord == m.fnSizeWord && s[m.classSlot] == m.cls &&
         w[0] == m.codeSlots[0] && w[1] == m.codeSlots[1] && m.tmplObj->sizeWord == m.tmplSizeWord &&
         m.ins->sizeWord == m.insSizeWord && m.lits->sizeWord == m.litsSizeWord;
}
// Whether m still answers for fn.
[[gnu::always_inline]] inline bool FnMemoHolds(const FnMemo& m, Ref fn) {
  return fn == m.fn && FnMemoEpochs(m) && FnMemoRest(m);
}
// Remembers in m the function fn that FastTemplate (or the remembered
// package function) has just passed with template tmpl, unless its code
// is not of the kinds the loop runs (m is then left empty).
void KeepFnMemo(FnMemo& m, Ref fn, Ref tmpl, uint32_t count);

// A call of a global function remembered at its place: the name and count,
// the functions frame (its Ref, map and size) and the slot that holds the
// name there, as the lookup cache answered under the memo's epoch.
struct alignas(256) CallSite {
  Ref name;
  uint32_t count;
  Ref functions;
  ObjHeader* frame;
  Ref map;
  uint32_t sizeWord;
  int32_t slot;
  FnMemo m;
  // Or (m empty) the name is in no slot and names the built-in igfn, which
  // takes count, for as long as these epochs hold.
  int32_t igfn;  // -1: none
  uint64_t igfnRecord;  // RecordEpoch then
#ifdef VEL_LOOP_CHECK
  uint32_t igfnEpoch, igfnResets, igfnSymEpoch;
#endif
};
// Whether the call site s still answers for a call of name with count
// arguments: the functions frame is the same, of the same map and size
// (so the cache's answer for the name is the same slot) and holds the
// remembered function there.
[[gnu::always_inline]] inline bool CallSiteHolds(const CallSite& s, Ref name, uint32_t count) {
  if (name != s.name || count != s.count || FunctionsRef != s.functions || !FnMemoEpochs(s.m)) return false;
  // (no object has moved since: the frame is still there)
  ObjHeader* f = s.frame;
  return f->classWord == s.map && f->sizeWord == s.sizeWord && ObjectSlots(f)[s.slot] == s.m.fn && FnMemoRest(s.m);
}
// Whether the call site s still answers for a call of name with count
// arguments that it is a call of its built-in.
[[gnu::always_inline]] inline bool BuiltinSiteHolds(const CallSite& s, Ref name, uint32_t count) {
  if (s.igfn < 0 || name != s.name || count != s.count || FunctionsRef != s.functions ||
      s.igfnRecord != RecordEpoch)
    return false;
#ifdef VEL_LOOP_CHECK
  CheckRecordEpochs(s.igfnEpoch == SlotCacheEpoch && s.igfnResets == SlotCacheResets &&
                    s.igfnSymEpoch == SymbolEpoch);
#endif
  ObjHeader* f = s.frame;
  return f->classWord == s.map && f->sizeWord == s.sizeWord;
}
constexpr uint32_t kCallSites = 512;
extern CallSite CallSites[kCallSites];
// The place of a call is the address of the byte after it.
inline uint32_t CallSiteIndex(const void* place) {
  uintptr_t a = reinterpret_cast<uintptr_t>(place);
  return uint32_t((a ^ (a >> 9)) & (kCallSites - 1));
}

// The clone of a remembered function's template made in place (it fits
// the heap without a collection: l is the room AllocateInPlace gave) and
// the entry pushed, as the general path makes them: receiver nil for a
// call (the template's receiver and implementor are taken). The current-
// function pointers are set; FuncSP is depth; RefSP is left to the caller.
[[gnu::always_inline]] inline void SiteEnter(const FnMemo& m, ObjHeader* l, Ref fn, Ref name, Ref receiver,
                                             Ref implementor, const Ref* args, uint32_t count, int32_t depth) {
  const Ref* from = FillArgFrame(l, m.tmplObj, m.tmplSizeWord, &receiver, &implementor, args, count);
  Ref* a = ObjectSlots(l);
  if (m.locals)
    for (uintptr_t k = 3 + count; k < m.nloc; k++) a[k] = from[k];
  FuncSP = depth;
  FuncEntry& e = FuncStack[depth];
  e.function = fn;
  e.pc = 0;
  e.locals = PointerToRef(l);
  e.receiver = receiver;
  e.implementor = implementor;
  e.name = name;
  CurLocals = l;
  CurInstructions = m.ins;
  CurLiterals = m.lits;
}

// What a fast call did: nothing (the general path must run), entered a
// CodeBlock (the new entry is current, RefSP and the current-function
// pointers are set), ran a built-in (anything may have changed), or found
// the result of a built-in that needs no running (IgfnAtOnce: nothing has
// changed, the caller puts the result in place of the arguments and the
// name).
enum FastCallResult { kCallDeclined = 0, kCallEntered = 1, kCallRanBuiltin = 2, kCallBuiltinAtOnce = 3 };

// A call of a global function whose name, function, class, parameter count
// and arg frame template are all found by the lookup cache and are as they
// must be: the same entry as the general path makes, without its steps. A
// name the functions frame is known not to hold goes to the built-ins at
// once. Anything else (a name or class not in the cache, the class symbol
// not interned yet, a check that fails) declines having changed nothing,
// and the general path runs and reports. RefSP and the pc of the current
// entry must be written back. With atOnce, a built-in whose result is
// known without running it (the name remembered for the table entry, the
// count it takes) gives it there (kCallBuiltinAtOnce); the function stack
// must have room for an entry all the same, as the general call wants.
// With site, a CodeBlock entered this way is remembered there, and so is
// a built-in found by its remembered entry.
void KeepCallSite(CallSite& site, Ref name, uint32_t count, ObjHeader* functions, int32_t slot, Ref fn, Ref tmpl);
void KeepBuiltinSite(CallSite& site, Ref name, uint32_t count, ObjHeader* functions, int k);
#ifdef VEL_LOOP_CHECK
// A built-in answered by a call site: the functions frame must lack the
// name by the plain search, and the table give entry k, taking count.
void CheckBuiltinSite(Ref name, int k, uint32_t count);
#endif
[[gnu::always_inline]] inline FastCallResult FastCall(uint32_t count, Ref* atOnce = nullptr, CallSite* site = nullptr) {
  int32_t sp = RefSP;
  if (FuncSP + 1 >= kFuncStackSize || sp < 0) return kCallDeclined;
  Ref name = RefStack[sp];
  if (!IsSymbol(name) || !IsFrame(FunctionsRef)) return kCallDeclined;
  ObjHeader* functions = RefToObject(FunctionsRef);
  int32_t i = SlotCacheProbe(functions, name);
  if (i == -1) {
    // (a name remembered for no built-in, a wrong count or missing
    // arguments: CallIgfn reports)
    int k = RememberedIgfn(name);
    if (k >= 0 && k < kNumIgfn && uint32_t(Igfn[k].numParams) == count && sp >= int32_t(count)) {
      if (site) KeepBuiltinSite(*site, name, count, functions, k);
      const Ref* args = &RefStack[sp - int32_t(count)];
      if (atOnce && IgfnAtOnce(k, args, atOnce)) {
#ifdef VEL_LOOP_CHECK
        CheckIgfnAtOnce(name, k, count, args, *atOnce);
#endif
        return kCallBuiltinAtOnce;
      }
      RefSP = sp - 1;
      CallIgfnAt(name, k, count);
    } else {
      RefSP = sp - 1;
      CallIgfn(name, count);
    }
    return kCallRanBuiltin;
  }
  if (i < 0 || sp < int32_t(count)) return kCallDeclined;
  Ref fn = ObjectSlots(functions)[i];
  const PackageCall* memo = nullptr;
  Ref tmpl = PackageTemplate(fn, count, &memo);
  if (tmpl == NILREF) return kCallDeclined;
#ifdef VEL_LOOP_CHECK
  CheckFastCall(name, NILREF, fn, NILREF);
#endif
  if (site) KeepCallSite(*site, name, count, functions, i, fn, tmpl);
  EnterCodeBlock(fn, tmpl, name, NILREF, NILREF, count, memo, sp - 1);
  return kCallEntered;
}

// The walk of a send along _proto, remembered by the receiver's map and
// the message: for each frame on the way its map and the fewest slots the
// answers need, where its _proto slot lies (all but the last) and where
// the last holds the method. Every answer comes from the lookup cache and
// depends on the maps alone, so the walk holds while the cache entries
// would (the same epoch) and while each frame met has the map remembered;
// the _proto values are read afresh each time. cls is a copy of the cache
// entry that last answered for the class of a method found this way,
// tested as that entry is.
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
  SlotCacheEntry cls;
};
constexpr uint32_t kSendWalks = 512;
extern SendWalk SendWalks[kSendWalks];

inline SendWalk& SendWalkFor(Ref map, Ref name) {
  uint32_t h = map * 0x9E3779B1u ^ name * 0x85EBCA77u;
  return SendWalks[(h ^ (h >> 16)) & (kSendWalks - 1)];
}

// A send remembered at its place: the walk along _proto (as SendWalk,
// tested as it is) and the method it found. (A power of two in size, as
// CallSite, so that the place's record is found by a shift.)
struct alignas(512) SendSite {
  uint32_t count;
#ifdef VEL_LOOP_CHECK
  uint32_t symEpoch;  // SymbolEpoch when _proto and _parent were known
#endif
  SendWalk walk;
  FnMemo m;
};
extern SendSite SendSites[kCallSites];

// The method along the remembered walk (its holder in *holder), or nil when
// the walk does not hold for this receiver.
// WalkMaps: the walk once its epochs are known to hold.
// Step K of the walk, at the frame q; a walk has 1 to kSendSteps steps.
// (Unrolled: each step's fields at fixed places, no counter to keep.)
template <uint32_t K>
[[gnu::always_inline]] inline Ref WalkSendStep(const SendWalk& w, Ref q, Ref* holder) {
  ObjHeader* f = RefToObject(q);
  uint32_t n = GetNumSlots(f);
  if (f->classWord != w.map[K] || int64_t(n) < w.need[K]) return NILREF;
  if (K + 1 == kSendSteps || K + 1 == w.steps) {
    *holder = q;
    return ObjectSlots(f)[n - w.methodFromEnd];
  }
  if constexpr (K + 1 < kSendSteps) {
    Ref next = ObjectSlots(f)[n - w.protoFromEnd[K]];
    if (!IsFrame(next)) return NILREF;
    return WalkSendStep<K + 1>(w, next, holder);
  } else {
    return NILREF;
  }
}
[[gnu::always_inline]] inline Ref WalkSendMaps(const SendWalk& w, Ref receiver, Ref name, Ref* holder) {
  if (w.name != name) return NILREF;
  return WalkSendStep<0>(w, receiver, holder);
}
// Whether the epochs the walk w was made under still hold.
[[gnu::always_inline]] inline bool SendWalkEpochs(const SendWalk& w) {
  return w.proto == ProtoSymbol.sym && w.resets == SlotCacheResets && (w.epoch == 0 || w.epoch == SlotCacheEpoch);
}
[[gnu::always_inline]] inline Ref WalkSend(const SendWalk& w, Ref receiver, Ref name, Ref* holder) {
  if (!SendWalkEpochs(w)) return NILREF;
  return WalkSendMaps(w, receiver, name, holder);
}
// Whether the send site s holds by its record epoch: its walk and method
// were kept under the same epochs (the walk's held then, and _proto and
// _parent were known), so that while the record epoch holds so do they.
[[gnu::always_inline]] inline bool SendSiteEpochs(const SendSite& s) {
  if (s.m.record != RecordEpoch) return false;
#ifdef VEL_LOOP_CHECK
  CheckRecordEpochs(s.symEpoch == SymbolEpoch && SendWalkEpochs(s.walk) && s.m.epoch == SlotCacheEpoch &&
                    s.m.resets == SlotCacheResets && s.m.symEpoch == SymbolEpoch &&
                    s.m.areaResets == DecodedAreaResets);
#endif
  return true;
}

// The rest of a fast send once its method fn and the frame that holds it
// are found: the same checks and entry as a call's. False: nothing done.
// With site, the walk w that found the method and the method are
// remembered there.
void KeepSendSite(SendSite& site, const SendWalk& w, uint32_t count, Ref fn, Ref tmpl);
[[gnu::always_inline]] inline bool FastSendEnter(uint32_t count, Ref name, Ref receiver, Ref fn, Ref holder,
                                                 SlotCacheEntry& cls, const SendWalk* w = nullptr,
                                                 SendSite* site = nullptr) {
  if (fn == NILREF || RefSP - 2 < int32_t(count) - 1) return false;
  const PackageCall* memo = nullptr;
  Ref tmpl = PackageTemplate(fn, count, &memo, &cls);
  if (tmpl == NILREF) return false;
#ifdef VEL_LOOP_CHECK
  CheckFastCall(name, receiver, fn, holder);
#endif
  if (site && w) KeepSendSite(*site, *w, count, fn, tmpl);
  LookupImplementor = holder;
  EnterCodeBlock(fn, tmpl, name, receiver, holder, count, memo, RefSP - 2);
  return true;
}

// FastSend when the remembered walk does not hold: the walk through the
// cache (remembered in w when every step is there), then FastSendEnter.
bool FastSendMiss(uint32_t count, Ref name, Ref receiver, SendWalk& w, SendSite* site);

// A send whose method is found along the receiver's _proto chain through
// the lookup cache alone (every step a cached answer), and is a CodeBlock
// that takes the arguments: the same entry as the general path makes. The
// general lookup keeps three Refs on the stack while it interns; the stack
// must have room for them, as it must there. True: entered (as
// kCallEntered); false: nothing done. RefSP and the pc of the current
// entry must be written back.
[[gnu::always_inline]] inline bool FastSend(uint32_t count, SendSite* site = nullptr) {
  if (FuncSP + 1 >= kFuncStackSize || RefSP < 1 || RefSP + 2 >= kRefStackSize - 1) return false;
  Ref name = RefStack[RefSP], receiver = RefStack[RefSP - 1];
  if (!IsSymbol(name) || !IsFrame(receiver)) return false;
  if (!ProtoSymbol.sym || ProtoSymbol.epoch != SymbolEpoch || !ParentSymbol.sym || ParentSymbol.epoch != SymbolEpoch)
    return false;
  SendWalk& w = SendWalkFor(RefToObject(receiver)->classWord, name);
  Ref q = NILREF;
  Ref fn = WalkSend(w, receiver, name, &q);
  if (__builtin_expect(fn == NILREF, 0)) return FastSendMiss(count, name, receiver, w, site);
  return FastSendEnter(count, name, receiver, fn, q, w.cls, &w, site);
}

// The general PushFunction, without the fast attempts.
void PushFunctionGeneral(uint32_t kind, uint32_t count);
