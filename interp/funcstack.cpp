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

// Turns a call request into a running function. Arguments wait on RefStack with the function, or
// the name and any receiver, above them. PushFunction tries the cached fast paths for calls and
// sends, then falls back to PushFunctionGeneral, which builds a FuncStack entry, clones the
// argument frame template and moves the arguments into it. The Keep functions remember what a call
// site found, and the Check functions redo that work the long way in checking builds. Objects can
// move, so the Cur pointers are recomputed once an entry is complete or dropped.
FuncEntry FuncStack[kFuncStackSize];
// Index of the top entry, so -1 means that no function is running and 0 that the running one has
// no caller.
int32_t FuncSP = -1;
// True while the top entry is partly filled. Each exit from PushFunctionGeneral's own checks
// clears it, whether the call succeeds, is dropped or fails.
bool EntryUnderConstruction = false;
ObjHeader* CurInstructions = nullptr;
ObjHeader* CurLiterals = nullptr;
ObjHeader* CurLocals = nullptr;
bool CompactionUnderway = false;
bool CallWasStarted = false;


void UpdateGlobalPointers() {
  // The stamp changes even when the three pointers come out the same, so a holder comparing stamps
  // takes its addresses again.
  LayoutStamp++;
  RefreshGlobalPointers();
}

// An invoke never sets the entry's name, which stays NILREF, so its reports get the fallback text.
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
// A NILREF receiver stands for a global call, looked up in the functions frame. Any other receiver
// means a send, where the implementor must agree as well as the function.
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

#ifdef VEL_LOOP_CHECK
// Verifies an entry made by a fast path. sp is RefSP as it was before the arguments were popped,
// so with sp 9 and count 2 the stack must now end at 7.
void CheckEnteredCall(bool send, bool moved, Ref receiver, Ref implementor, uint32_t count, int32_t sp) {
  const FuncEntry& e = FuncStack[FuncSP];
  // Saved before UpdateGlobalPointers overwrites them, so the values the fast path set can be
  // compared with freshly computed ones.
  ObjHeader *ins = CurInstructions, *lits = CurLiterals, *locals = CurLocals;
  UpdateGlobalPointers();
  bool same = ins == CurInstructions && lits == CurLiterals && locals == CurLocals && e.pc == 0 &&
              RefSP == sp - int32_t(count) && IsFrame(e.locals) && locals == RefToObject(e.locals) &&
              !EntryUnderConstruction;
  // The template as it is now (a collection may have moved it).
  Ref tmpl = ObjectSlots(RefToObject(e.function))[kCodeArgFrame];
  ObjHeader* t = RefToObject(tmpl);
  ObjHeader* l = RefToObject(e.locals);
  // The locals must be a separate object with the template's size and class. The template's mark
  // and scan bits are masked out because a fresh copy does not carry them.
  same = same && l != t && l->sizeWord == (t->sizeWord & ~(kMarkBit | kScannedBit)) && l->reserved == 0 &&
         l->classWord == t->classWord;
  if (same) {
    const Ref* from = ObjectSlots(t);
    const Ref* a = ObjectSlots(l);
    Ref r = send ? e.receiver : from[1], impl = send ? e.implementor : from[2];
    same = a[0] == from[0] && a[1] == r && a[2] == impl && e.receiver == r && e.implementor == impl &&
           (!send || moved || (receiver == e.receiver && implementor == e.implementor));
    // Popping only lowered RefSP, so the arguments can still be read above it. Slots after them
    // must still equal the template's.
    for (uint32_t k = 0; same && k < count; k++) same = a[3 + k] == RefStack[sp - int32_t(count) + 1 + int32_t(k)];
    for (uint32_t k = 3 + count, n = GetNumSlots(t); same && k < n; k++) same = a[k] == from[k];
  }
  if (!same) Crash("PushFunction check: the fast call made another entry than the general call");
}
#endif

PackageCall PackageCalls[kPackageCalls];

// True when r points into a loaded package and the object's stated size fits in what is left of
// it. An object that claims 0x20 bytes with 0x10 remaining gives false, even though its start is
// in range.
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

// The instructions and literals of a function, as UpdateGlobalPointers
// finds them (fn: a frame of more than kCodeLiterals slots).
static void CodePointers(Ref fn, ObjHeader** ins, ObjHeader** lits) {
  // A slot of the wrong kind gives a null pointer rather than a failure, so callers must allow for
  // null.
  const Ref* slots = ObjectSlots(RefToObject(fn));
  *ins = IsBinary(slots[kCodeInstructions]) ? RefToObject(slots[kCodeInstructions]) : nullptr;
  *lits = IsArray(slots[kCodeLiterals]) ? RefToObject(slots[kCodeLiterals]) : nullptr;
}

#ifdef VEL_FAST_CHECK
// The checks made again the general way (the class by the plain chain
// search) must find the remembered template, instructions and literals.
void CheckPackageCall(const PackageCall& m) {
  Ref fn = m.fn;
  bool same = IsFrame(fn) && GetNumSlots(RefToObject(fn)) > kCodeNumArgs;
  if (same) {
    Ref cls = GetSlotSearched(fn, ClassSymbol.sym);
    const Ref* slots = ObjectSlots(RefToObject(fn));
    ObjHeader *ins, *lits;
    CodePointers(fn, &ins, &lits);
    same = GetSlotSuccess && IsSymbol(cls) && SymbolMatchesString(cls, "CodeBlock") &&
           slots[kCodeNumArgs] == IntegerToRef(int32_t(m.count)) && slots[kCodeArgFrame] == m.tmpl &&
           IsFrame(m.tmpl) && GetNumSlots(RefToObject(m.tmpl)) >= 3 + m.count && ins == m.ins && lits == m.lits;
  }
  if (!same) Crash("PushFunction check: a remembered package function changed");
}
#endif

// Returns the template FastTemplate accepts, or NILREF, whether or not the call can be remembered.
// Remembering is an extra step for functions whose parts stay at fixed addresses.
Ref PackageTemplateMiss(Ref fn, uint32_t count) {
  Ref tmpl = FastTemplate(fn, count);
  if (tmpl == NILREF || !InPackage(fn) || !InPackage(tmpl)) return tmpl;
  const Ref* slots = ObjectSlots(RefToObject(fn));
  Ref ins = slots[kCodeInstructions], lits = slots[kCodeLiterals];
  // Remembered only when the pointers cannot move: objects of a package,
  // or no object at all.
  if ((IsPointer(ins) && !InPackage(ins)) || (IsPointer(lits) && !InPackage(lits))) return tmpl;
  // The top six bits of the 32-bit product choose an index from 0 to 63. A function landing on a
  // used entry replaces it, so a lookup must compare fn and not just the index.
  PackageCall& m = PackageCalls[(fn * 0x9E3779B1u) >> 26];
  m = {fn, tmpl, count, SlotCacheResets, nullptr, nullptr};
  CodePointers(fn, &m.ins, &m.lits);
  return tmpl;
}

CallSite CallSites[kCallSites];
SendSite SendSites[kCallSites];

// Fills the memo that lets a call site enter fn without repeating the checks. record is zeroed
// first and gets the current RecordEpoch only as the last step, so an early return leaves a memo
// that does not carry the epoch, whatever older fields remain.
void KeepFnMemo(FnMemo& m, Ref fn, Ref tmpl, uint32_t count) {
  m.record = 0;
  ObjHeader* f = RefToObject(fn);
  const Ref* slots = ObjectSlots(f);
  // (FastTemplate has found the class through the cache just now)
  int32_t c = SlotCacheProbe(f, ClassSymbol.sym);
  Ref ins = slots[kCodeInstructions], lits = slots[kCodeLiterals];
  // Each condition is something the memo takes for granted later. One failure leaves the function
  // to be checked again at its next call.
  if (c < 0 || !IsBinary(ins) || !IsArray(lits) || !IsFrame(tmpl) || slots[kCodeArgFrame] != tmpl ||
      !ClassSymbol.sym || ClassSymbol.epoch != SymbolEpoch)
    return;
  m.fn = fn;
  // Set only when the function, template, instructions and literals all lie in packages, because
  // one heap object among them could move and make the raw addresses below stale.
  m.fixed = InPackage(fn) && InPackage(tmpl) && InPackage(ins) && InPackage(lits);
  m.classSlot = c;
  m.fnMap = f->classWord;
  m.fnSizeWord = f->sizeWord;
  m.cls = slots[c];
  m.insRef = ins;
  m.litsRef = lits;
  m.tmpl = tmpl;
  m.numArgs = IntegerToRef(int32_t(count));
  static_assert(kCodeLiterals == kCodeInstructions + 1 && kCodeArgFrame == kCodeInstructions + 2 &&
                    kCodeNumArgs == kCodeInstructions + 3 && sizeof(Ref) == 4,
                "elements 1 to 4 compared as two words");
  // Copies instructions, literals, template and argument count in one go, so a later comparison
  // can detect a change to any of the four slots.
  memcpy(m.codeSlots, &slots[kCodeInstructions], sizeof m.codeSlots);
  m.tmplObj = RefToObject(tmpl);
  m.tmplSizeWord = m.tmplObj->sizeWord;
  m.ins = RefToObject(ins);
  m.lits = RefToObject(lits);
  m.insSizeWord = m.ins->sizeWord;
  m.litsSizeWord = m.lits->sizeWord;
  m.length = ObjectLength(GetObjectSize(m.tmplObj));
  m.code = ObjectPayload(m.ins);
  m.size = GetObjectSize(m.ins);
  // Positions are capped at 0xFFFF, so 70000 bytes of instructions give a len of 65535.
  m.len = m.size < 0xFFFF ? m.size : 0xFFFF;
  // The form the loop would find, when there is one: making one here could
  // drop every form while the loop still runs the caller's.
  m.dec = nullptr;
  const DecodedForm* set = DecodedFormSet(m.code, m.size);
  // Both ways are searched, since a form pushed to the second way by a newer one is still usable.
  for (int way = 0; way < 2; way++)
    if (set[way].code == m.code && set[way].size == m.size) m.dec = DecodedArea + set[way].first;
  // Without a form the memo stays unrecorded. Once the loop has made one, a later call can
  // complete it.
  if (!m.dec) return;
  m.litSlots = ObjectSlots(m.lits);
  m.nlits = GetNumSlots(m.lits);
  m.nloc = GetNumSlots(m.tmplObj);
  // Slots 0 to 2 are fixed and the arguments follow. With two arguments, a template of 7 slots has
  // two further locals and sets this, while one of 5 does not.
  m.locals = m.nloc > 3 + count;
#ifdef VEL_LOOP_CHECK
  m.resets = SlotCacheResets;
  m.symEpoch = SymbolEpoch;
  m.areaResets = DecodedAreaResets;
  m.epoch = SlotCacheEpoch;
#endif
  m.record = RecordEpoch;
}

// Remembers where the functions frame held the function. The frame's address, class word and size
// word are kept beside the slot index, because the index means something only while the frame has
// that shape.
void KeepCallSite(CallSite& site, Ref name, uint32_t count, ObjHeader* functions, int32_t slot, Ref fn, Ref tmpl) {
  site.name = name;
  site.count = count;
  site.functions = FunctionsRef;
  site.frame = functions;
  site.map = functions->classWord;
  site.sizeWord = functions->sizeWord;
  site.slot = slot;
  // Marks the site as holding a function and not a built-in, undoing what KeepBuiltinSite may have
  // left there.
  site.igfn = -1;
  KeepFnMemo(site.m, fn, tmpl, count);
}

// Remembers that name is absent from the functions frame and is built-in number k.
void KeepBuiltinSite(CallSite& site, Ref name, uint32_t count, ObjHeader* functions, int k) {
  site.name = name;
  site.count = count;
  site.functions = FunctionsRef;
  site.frame = functions;
  site.map = functions->classWord;
  site.sizeWord = functions->sizeWord;
  site.slot = 0;
  // The site may have held a function before, so its memo is voided to keep the two kinds of
  // answer apart.
  site.m.record = 0;
  site.igfn = k;
  // (the frame's answer for the name and the remembered entry of the table
  // hold while the record epoch does)
  site.igfnRecord = RecordEpoch;
#ifdef VEL_LOOP_CHECK
  site.igfnEpoch = SlotCacheEpoch;
  site.igfnResets = SlotCacheResets;
  site.igfnSymEpoch = SymbolEpoch;
#endif
}

void KeepSendSite(SendSite& site, const SendWalk& w, uint32_t count, Ref fn, Ref tmpl) {
  site.count = count;
#ifdef VEL_LOOP_CHECK
  site.symEpoch = SymbolEpoch;
#endif
  site.walk = w;
  KeepFnMemo(site.m, fn, tmpl, count);
}

#ifdef VEL_LOOP_CHECK
// The name must be missing from the functions frame, as a function there takes precedence over a
// built-in. The scan stops at the first matching table entry, which must be k.
void CheckBuiltinSite(Ref name, int k, uint32_t count) {
  GetSlotSearched(FunctionsRef, name);
  bool same = !GetSlotSuccess && IsSymbol(name);
  int j = 0;
  while (same && j < kNumIgfn && !CStrEqual(SymbolName(name), Igfn[j].name)) j++;
  if (!same || j != k || k >= kNumIgfn || uint32_t(Igfn[k].numParams) != count)
    Crash("PushFunction check: a call site took a built-in the general call does not");
}

void CheckRecordEpochs(bool hold) {
  if (!hold) Crash("PushFunction check: the record epoch holds where an epoch it stands for changed");
}

// Recomputes each address and size in the memo from the live function. The last test also requires
// the decoded entries to lie inside DecodedArea.
void CheckFnMemo(const FnMemo& m, uint32_t count) {
  Ref fn = m.fn;
  bool same = IsFrame(fn) && GetNumSlots(RefToObject(fn)) > kCodeNumArgs;
  if (same) {
    Ref cls = GetSlotSearched(fn, ClassSymbol.sym);
    const Ref* slots = ObjectSlots(RefToObject(fn));
    ObjHeader *ins, *lits;
    CodePointers(fn, &ins, &lits);
    Ref tmpl = slots[kCodeArgFrame];
    same = GetSlotSuccess && IsSymbol(cls) && SymbolMatchesString(cls, "CodeBlock") &&
           ClassSymbol.sym && ClassSymbol.epoch == SymbolEpoch &&
           slots[kCodeNumArgs] == IntegerToRef(int32_t(count)) && tmpl == m.tmpl && IsFrame(tmpl) &&
           GetNumSlots(RefToObject(tmpl)) >= 3 + count && RefToObject(tmpl) == m.tmplObj &&
           m.tmplObj->sizeWord == m.tmplSizeWord && m.nloc == GetNumSlots(m.tmplObj) &&
           m.length == ObjectLength(GetObjectSize(m.tmplObj)) && m.locals == (m.nloc > 3 + count) && ins && lits && ins == m.ins && lits == m.lits &&
           m.code == ObjectPayload(ins) && m.size == GetObjectSize(ins) &&
           m.len == (m.size < 0xFFFF ? m.size : 0xFFFF) && m.litSlots == ObjectSlots(lits) &&
           m.nlits == GetNumSlots(lits) && m.dec >= DecodedArea &&
           m.dec + (m.size < 0xFFFF ? m.size : 0xFFFF) <= DecodedArea + kDecodedAreaEntries;
  }
  if (!same) Crash("PushFunction check: a function remembered at a call site changed");
}
#endif

SendWalk SendWalks[kSendWalks];

// Looks for the method in the receiver, then along its prototype frames, using cached answers
// alone. Returning false during the walk leaves w and both stacks untouched, so the general path
// can start over.
bool FastSendMiss(uint32_t count, Ref name, Ref receiver, SendWalk& w, SendSite* site) {
  // The walk through the cache, remembered when every step is there.
  SendWalk made;
  made.name = name;
  made.proto = ProtoSymbol.sym;
  made.epoch = IsHeapPtr(name) ? SlotCacheEpoch : 0;
  made.resets = SlotCacheResets;
  // The copy of the class entry is kept unless the cache was reset since
  // (a reset starts the epochs again, so an old copy could seem to hold).
  made.cls = w.resets == SlotCacheResets ? w.cls : SlotCacheEntry{};
  Ref q = receiver, fn = NILREF;
  for (uint32_t steps = 0;; steps++) {
    ObjHeader* f = RefToObject(q);
    const SlotCacheEntry* found = SlotCacheFind(f, name);
    if (!found) return false;
    int32_t i = SlotCacheAnswer(found, f, name);
    // A walk longer than the arrays still goes on to find the method, but its extra steps are not
    // recorded.
    if (steps < kSendSteps) {
      made.map[steps] = f->classWord;
      made.need[steps] = found->need;
      // Once one step depends on the slot cache epoch, the whole walk does, so the current epoch
      // is kept for it.
      if (found->epoch) made.epoch = SlotCacheEpoch;
    }
    if (i >= 0) {
      fn = ObjectSlots(f)[i];
      // A count of frames and not an index: a method in the receiver itself gives 1, and one in
      // its prototype gives 2.
      made.steps = steps + 1;
      made.methodFromEnd = found->fromEnd;
      break;
    }
    // Gives up after the receiver and sixteen prototypes, which also ends a chain that loops back
    // on itself.
    if (steps == 16) return false;
    const SlotCacheEntry* link = SlotCacheFind(f, ProtoSymbol.sym);
    if (!link) return false;
    int32_t p = SlotCacheAnswer(link, f, ProtoSymbol.sym);
    if (p < 0) return false;  // the _parent chain
    if (steps < kSendSteps) {
      made.protoFromEnd[steps] = link->fromEnd;
      // Two lookups were made in this frame, so the larger need is kept to cover both.
      if (link->need > made.need[steps]) made.need[steps] = link->need;
      if (link->epoch) made.epoch = SlotCacheEpoch;
    }
    q = ObjectSlots(f)[p];
    if (!IsFrame(q)) return false;
  }
  // A walk too long for the arrays, or one ending in a nil slot, is passed on without w or site,
  // so it is never remembered.
  if (made.steps > kSendSteps || fn == NILREF) return FastSendEnter(count, name, receiver, fn, q, made.cls);
  w = made;
  return FastSendEnter(count, name, receiver, fn, q, w.cls, &w, site);
}

void PushFunction(uint32_t kind, uint32_t count) {
  // Only plain calls and sends have a fast path. The resend, if-defined and invoke kinds go
  // straight to the general one.
  if (kind == kCall ? FastCall(count) != kCallDeclined : kind == kSend && FastSend(count)) return;
  PushFunctionGeneral(kind, count);
}

// Takes its operands from the top of RefStack: the name for a call, the name and then the receiver
// for a send, the name alone for a resend, the function itself for an invoke. The arguments lie
// below, the last one highest.
void PushFunctionGeneral(uint32_t kind, uint32_t count) {
  if (++FuncSP == kFuncStackSize) {
    // FuncSP is put back on the last real entry before the crash, since the index just reached
    // lies outside the array.
    FuncSP = kFuncStackSize - 1;
    Crash("PushFunction: function stack size limit reached");
  }
  ForgetCaller(FuncSP);
  FuncEntry& e = FuncStack[FuncSP];
  // The entry still holds references from an earlier call at this depth. They are cleared before
  // any step that can move objects.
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
        // A name missing from the functions frame is tried as a built-in, which gets no entry of
        // its own. The name is read from just above FuncSP, where the dropped entry still holds
        // it.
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
        // Interned before the implementor is read, because interning can move objects and would
        // leave an address taken earlier stale.
        Ref protoSym = InternKnown(ProtoSymbol);
        // The search starts at the prototype of the frame that supplied the running method, so the
        // method does not find itself again. The receiver remains the caller's.
        Ref start = GetSlot(FuncStack[FuncSP - 1].implementor, protoSym);
        fn = ProtoLookup(start, e.name);
      }
      // A slot that exists but holds nil counts as no method. For the if-defined kinds the
      // arguments are dropped and one nil pushed, so the caller finds a single result as after a
      // real call.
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
      // Taken at once, because LookupImplementor describes the latest lookup and another would
      // replace it.
      e.implementor = LookupImplementor;
      break;
    }
    case kInvoke:
      fn = PopRef();
      break;
    default:
      CallFails("PushFunction: invalid call kind");
  }

  // RefSP is an index, so the stack holds RefSP + 1 values: a call with 3 arguments needs RefSP to
  // be at least 2.
  if (RefSP + 1 < int32_t(count)) CallFails("PushFunction: fewer arguments on the stack than the call passes");
  if (!IsFrame(fn)) CallFails("PushFunction: not a function: ", e.name);
  PushRef(fn);  // interning may move it
  Ref classSym = InternKnown(ClassSymbol);
  fn = PopRef();
  Ref cls = GetSlot(fn, classSym);
  if (IsKnownSymbol(cls, CodeBlockClass)) {
    ObjHeader* f = RefToObject(fn);
    // The argument count is the highest slot read below, so a frame that reaches it has the
    // instructions, literals and template slots too.
    if (GetNumSlots(f) <= kCodeNumArgs) CallFails("PushFunction: malformed function: ", e.name);
    Ref numArgs = ObjectSlots(f)[kCodeNumArgs];
    if (!IsInteger(numArgs) || uint32_t(RefToInteger(numArgs)) != count)
      CallFails("PushFunction: wrong number of parameters for ", e.name);
    Ref tmpl = ObjectSlots(f)[kCodeArgFrame];
    if (!IsFrame(tmpl) || GetNumSlots(RefToObject(tmpl)) < 3 + count)
      CallFails("PushFunction: arg frame template too small for ", e.name);
    // Stored before Clone, which allocates and can move the function. The local fn is not used
    // after this.
    e.function = fn;
    Ref locals = Clone(tmpl);
    e.locals = locals;
    Ref* a = ObjectSlots(RefToObject(locals));
    // Plain calls and invokes have no receiver of their own, so they take the self and implementor
    // held in the template. A send overwrites those two slots with its own.
    if (kind == kCall || kind == kInvoke) {
      e.receiver = a[1];
      e.implementor = a[2];
    }
    a[1] = e.receiver;
    a[2] = e.implementor;
    // With count 2 and RefSP 9, RefStack[8] goes to slot 3 and RefStack[9] to slot 4, after which
    // RefSP becomes 7.
    for (uint32_t i = 0; i < count; i++) a[3 + i] = RefStack[RefSP - int32_t(count) + 1 + int32_t(i)];
    RefSP -= int32_t(count);
    EntryUnderConstruction = false;
    UpdateGlobalPointers();
    return;
  }
  // Not a CodeBlock, so the entry is dropped before the native function runs and the caller is on
  // top again. The crash below reads the name from the dropped entry.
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

// Pushes the array's elements, then the receiver, then the name, which is the order a send pops
// them in reverse.
Ref IgfnPerform() {
  Ref args = IgfnPar[2];
  if (!IsArray(args)) Crash("IgfnPerform: expected an array");
  uint32_t n = GetNumSlots(RefToObject(args));
  // The array is reached through IgfnPar on each round, so no raw address is held across PushRef.
  for (uint32_t i = 0; i < n; i++) PushRef(ObjectSlots(RefToObject(IgfnPar[2]))[i]);
  PushRef(IgfnPar[0]);
  PushRef(IgfnPar[1]);
  PushFunction(kSend, n);
  // For a CodeBlock, PushFunction has only set up the entry and the method has not run, so there
  // is no result to return yet.
  return StartedCall();
}

// Like IgfnPerform, but the function itself goes on top and is invoked, so no name lookup takes
// place and the receiver comes from its template.
Ref IgfnApply() {
  Ref args = IgfnPar[1];
  if (!IsArray(args)) Crash("IgfnApply: expected an array");
  uint32_t n = GetNumSlots(RefToObject(args));
  for (uint32_t i = 0; i < n; i++) PushRef(ObjectSlots(RefToObject(IgfnPar[1]))[i]);
  PushRef(IgfnPar[0]);
  PushFunction(kInvoke, n);
  return StartedCall();
}
