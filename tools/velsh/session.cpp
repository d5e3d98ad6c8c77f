// velsh: the machine side of a session (see session.h).
//
// HostRoot holds a two-element array: the session's frame, and the symbols
// that the machine and the session look up on every run (_proto, class,
// input...), kept so that interning them finds them and needs no memory
// even when the heap is full. The session's frame is an arg frame:
// _nextArgFrame, _parent and _implementor, then one slot for every variable of the session, in
// the order they were made. velc compiles each input against that list, so
// the input's code reaches the session's variables by position; the run
// makes the input's new variables, then replaces the arg frame of the
// input's call with the session's frame. Closures made by an input close
// over the session's frame, and a name that an input assigns without
// declaring it becomes a variable of the session too.
#include "tools/velsh/session.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "builtins/console.h"
#include "frames/frame.h"
#include "host/haiku.h"
#include "interp/funcstack.h"
#include "interp/loop.h"
#include "memory/gc.h"
#include "memory/heap.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "package/loader.h"
#include "shell/fatal.h"
#include "shell/run.h"
#include "tools/velc/lexer.h"
#include "tools/velc/listing.h"
#include "tools/velc/parser.h"

namespace velsh {

namespace {

// The session's own functions, defined after the prelude. _VelshShow
// writes a frame or an array that is the value of an input, with its slots
// down to kVelshDepth levels of nesting; elements that are neither are
// written in Print's form. The text is cut short (", ...") once it has
// kVelshPieces pieces, so that a large value does not take the heap. (Every other value is written by the machine's
// own Print, from C++, so that it shows even when a program has replaced
// the global functions this needs.)
const char kSessionSource[] = R"ns(
constant kVelshDepth := 4;
constant kVelshPieces := 200;

// Before element i of a frame or array: false, after a ", ..." (or "..."),
// when the text is long enough.
global _VelshRoom(pieces, i)
begin
  if Length(pieces) < kVelshPieces then return true;
  AddArraySlot(pieces, if i > 0 then ", ..." else "...");
  nil
end;

global _VelshText(v, level, pieces)
begin
  local p := PrimClassOf(v), c := ClassOf(v);
  if p = 'frame and c = 'CodeBlock then begin
    local n := GetSlot(v, 'numArgs);
    AddArraySlot(pieces, "<function, ");
    AddArraySlot(pieces, n);
    AddArraySlot(pieces, if n = 1 then " argument>" else " arguments>")
  end else if p = 'frame then begin
    if level >= kVelshDepth then return AddArraySlot(pieces, "{...}");
    AddArraySlot(pieces, "{");
    local i := 0;
    foreach k, x in v do begin
      if not _VelshRoom(pieces, i) then break;
      if i > 0 then AddArraySlot(pieces, ", ");
      i := i + 1;
      AddArraySlot(pieces, k);
      AddArraySlot(pieces, ": ");
      _VelshText(x, level + 1, pieces)
    end;
    AddArraySlot(pieces, "}")
  end else if p = 'array then begin
    if level >= kVelshDepth then return AddArraySlot(pieces, "[...]");
    AddArraySlot(pieces, "[");
    if c <> nil and c <> 'array then begin
      _VelshText(c, level + 1, pieces);
      AddArraySlot(pieces, ": ")
    end;
    foreach i, x in v do begin
      if not _VelshRoom(pieces, i) then break;
      if i > 0 then AddArraySlot(pieces, ", ");
      _VelshText(x, level + 1, pieces)
    end;
    AddArraySlot(pieces, "]")
  end else if p = 'binary and c = 'String then begin
    AddArraySlot(pieces, "\"");
    AddArraySlot(pieces, v);
    AddArraySlot(pieces, "\"")
  end else if c = 'char then begin
    AddArraySlot(pieces, "$");
    AddArraySlot(pieces, v)
  end else
    AddArraySlot(pieces, v)
end;

global _VelshShow(v)
begin
  local pieces := [];
  _VelshText(v, 0, pieces);
  Write(Stringer(pieces));
  Write($\n)
end;
)ns";

// The session's compile-time state: the constants of earlier inputs and
// the listings of the last input that compiled.
std::vector<std::pair<std::string, velc::DatumPtr>> Constants;
std::vector<velc::FunctionListing> Listings;
std::unique_ptr<velc::SourceFile> ListedSource;  // the listings point into it
int32_t HeapSize = 0;
// Packages whose install script ran to its end: only they are removed.
bool Installed[kMaxPackages];

// Runs body(arg) with Quit's recovery point set. False after a fatal
// error, whose report has been written; the machine is reset. Nothing
// with a destructor may live in the frames between here and the machine.
bool Protected(void (*body)(void*), void* arg) {
  jmp_buf point;
  if (setjmp(point) != 0) {
    QuitRecovery = nullptr;
    ResetAfterFatalError();
    return false;
  }
  QuitRecovery = &point;
  body(arg);
  QuitRecovery = nullptr;
  return true;
}

Ref SessionFrame() { return ObjectSlots(RefToObject(HostRoot))[0]; }

// The names of a frame's slots, in slot order: the supermap names the
// slots before those its map names.
void AppendSlotNames(Ref map, std::vector<std::string>& out, int depth) {
  if (!IsArray(map) || depth > kMaxMapChain) return;
  ObjHeader* m = RefToObject(map);
  uint32_t n = GetNumSlots(m);
  if (n == 0) return;
  AppendSlotNames(ObjectSlots(m)[0], out, depth + 1);
  for (uint32_t i = 1; i < n; i++) {
    Ref tag = ObjectSlots(m)[i];
    out.push_back(IsSymbol(tag) ? SymbolName(tag) : "");
  }
}

// The session's variables: the session frame's slot names from 3 on.
std::vector<std::string> SessionVariables() {
  std::vector<std::string> names;
  AppendSlotNames(RefToObject(SessionFrame())->classWord, names, 0);
  if (names.size() <= 3) return {};
  return std::vector<std::string>(names.begin() + 3, names.end());
}

// Clears the compiler's temporaries in the session frame, so that what
// they held (an iterator over a large array) can be collected.
void ClearTemporaries() {
  std::vector<std::string> names = SessionVariables();
  ObjHeader* f = RefToObject(SessionFrame());
  for (size_t i = 0; i < names.size(); ++i)
    if (!names[i].empty() && names[i][0] == '.' && 3 + i < GetNumSlots(f)) ObjectSlots(f)[3 + i] = NILREF;
}

void AddSessionSlot(const char* name) {
  Ref sym = Intern(name);
  SetSlot(SessionFrame(), sym, NILREF);
}

const char* const kKeptSymbols[] = {"_proto", "_parent", "_nextArgFrame", "_implementor", "class",
                                     "input", "sessionInput", "String", "Real", "array"};

void MakeSessionFrame(void*) {
  PushRef(NILREF);
  PushRef(NILREF);
  PushRef(NILREF);
  InsMakeArray(2);
  HostRoot = PopRef();
  MakeEmptyFrame();
  SetArrayElement(HostRoot, 0, PopRef());
  constexpr int kKept = int(sizeof kKeptSymbols / sizeof kKeptSymbols[0]);
  for (const char* name : kKeptSymbols) PushRef(Intern(name));
  PushRef(NILREF);
  InsMakeArray(kKept);
  SetArrayElement(HostRoot, 1, PopRef());
  AddSessionSlot("_nextArgFrame");
  AddSessionSlot("_parent");
  AddSessionSlot("_implementor");
}

// A package of velsh's own: its devInstallScript runs with the part frame
// and a fresh frame, as vel would run it.
struct PackageRun {
  const std::vector<uint8_t>* bytes;
  const char* name;
};

void RunOwnPackage(void* arg) {
  auto* run = static_cast<PackageRun*>(arg);
  ObjHeader* image = LoadPackageImage(run->bytes->data(), uint32_t(run->bytes->size()), run->name);
  RefSP = -1;
  Ref partFrame = ObjectSlots(image)[0];
  PushRef(partFrame);
  MakeEmptyFrame();
  PushRef(partFrame);
  PushRef(Intern("devInstallScript"));
  PushFunction(kSend, 2);
  if (FuncSP >= 0) InstructionLoop();
  RefSP = -1;
}

struct InputRun {
  const std::vector<uint8_t>* bytes;
  const char* name;
  const std::vector<std::string>* variables;  // after the input
  size_t known;                               // how many the frame had before
  bool show;
};

void RunInputBody(void* arg) {
  auto* run = static_cast<InputRun*>(arg);
  ObjHeader* image = LoadPackageImage(run->bytes->data(), uint32_t(run->bytes->size()), run->name);
  RefSP = -1;
  for (size_t i = run->known; i < run->variables->size(); ++i) AddSessionSlot((*run->variables)[i].c_str());
  Ref partFrame = ObjectSlots(image)[0];
  Ref name = Intern("input");  // the entry's name in fatal reports
  PushRef(name);
  Ref sessionInput = Intern("sessionInput");
  Ref function = GetSlot(partFrame, sessionInput);
  name = PopRef();
  // The entry is made here rather than by PushFunction, whose copy of the
  // function's arg frame would give way to the session's at once (and
  // would need memory that a full heap may not have). The function is
  // velc's, a CodeBlock of no arguments; self is nil.
  FuncSP = 0;
  FuncEntry& e = FuncStack[0];
  e.function = function;
  e.pc = 0;
  e.locals = SessionFrame();
  e.receiver = NILREF;
  e.implementor = NILREF;
  e.name = name;
  UpdateGlobalPointers();
  InstructionLoop();
  Ref value = RefSP >= 0 ? RefStack[RefSP] : NILREF;
  if (run->show && value != NILREF && !IsFrame(value) && !IsArray(value)) {
    PrintRef(value, stdout, true);
    std::putc('\n', stdout);
  } else if (run->show && value != NILREF) {
    RefSP = -1;
    PushRef(value);
    PushRef(Intern("_VelshShow"));
    PushFunction(kCall, 1);
    if (FuncSP >= 0) InstructionLoop();
  }
  RefSP = -1;
}

}  // namespace

void SessionStart(int32_t heapSize, bool gcMessages) {
  BeginRun(gcMessages ? 1 : 0);
  HeapSize = heapSize;
  MakeHeap(heapSize);
  SetUpGlobalsFrame();
  // Without its frame there is no session: a failure ends the process.
  MakeSessionFrame(nullptr);

  velc::SourceFile source{"velsh", kSessionSource};
  velc::CompileOptions options;
  options.prelude = &velc::BuiltinPrelude();
  options.packageName = "velsh";
  velc::Diagnostics diag;
  std::vector<uint8_t> bytes;
  if (!velc::CompileSource(source, options, diag, bytes)) {
    std::fputs(diag.Format().c_str(), stderr);
    Quit(1);
  }
  PackageRun run{&bytes, "velsh"};
  Protected(RunOwnPackage, &run);
}

void LoadPackageFile(const char* path) {
  Protected([](void* arg) { InstallPackage(static_cast<const char*>(arg)); }, const_cast<char*>(path));
}

void RunInstallScripts() {
  for (int i = 0; i < NumPackages; i++) {
    Installed[i] = Protected(
        [](void* arg) {
          InitInstallScript(*static_cast<int*>(arg));
          if (FuncSP >= 0) InstructionLoop();
          RefSP = -1;
        },
        &i);
  }
}

void RunRemoveScripts() {
  // Each remove script runs once, even when one before it fails.
  for (int i = NumPackages - 1; i >= 0; i--) {
    if (!Installed[i]) continue;
    Protected(
        [](void* arg) {
          int k = *static_cast<int*>(arg);
          if (InitRemoveScript(k)) InstructionLoop();
          RefSP = -1;
        },
        &i);
  }
}

InputResult RunInput(const velc::SourceFile& source, bool quiet) {
  if (!HasTokens(source.text)) return InputResult::Ran;
  std::vector<std::string> before = SessionVariables();
  velc::SessionContext context{before, Constants};
  velc::Diagnostics diag;
  std::vector<uint8_t> bytes;
  std::vector<velc::FunctionListing> listings;
  // The listings point into their source: it is kept with them.
  auto kept = std::make_unique<velc::SourceFile>(source);
  if (!velc::CompileSessionInput(*kept, context, diag, bytes, &listings)) {
    std::fflush(stdout);
    std::fputs(diag.Format().c_str(), stderr);
    return InputResult::CompileError;
  }
  Constants = context.constants;
  Listings = std::move(listings);
  ListedSource = std::move(kept);
  InputRun run{&bytes, source.name.c_str(), &context.variables, before.size(), !quiet};
  bool ok = Protected(RunInputBody, &run);
  ClearTemporaries();
  std::fflush(stdout);
  return ok ? InputResult::Ran : InputResult::Failed;
}

bool InputEndsEarly(const std::string& text) {
  velc::SourceFile source{"input", text};
  velc::Diagnostics diag;
  velc::Program program;
  if (velc::ParseProgram(source, velc::SourceKind::SessionInput, program, diag)) return false;
  return diag.endedEarly();
}

bool HasTokens(const std::string& text) {
  velc::SourceFile source{"input", text};
  velc::Diagnostics diag;
  velc::Lexer lexer(source, diag);
  return lexer.Next().kind != velc::Tok::End || diag.failed();
}

bool CouldTakeElse(const std::string& text) {
  velc::SourceFile source{"input", text + "\nelse nil"};
  velc::Diagnostics diag;
  velc::Program program;
  return velc::ParseProgram(source, velc::SourceKind::SessionInput, program, diag);
}

bool StartsWithElse(const std::string& line) {
  velc::SourceFile source{"input", line};
  velc::Diagnostics diag;
  velc::Lexer lexer(source, diag);
  return lexer.Next().kind == velc::Tok::Else;
}

bool EndsWithSemicolon(const std::string& text) {
  velc::SourceFile source{"input", text};
  velc::Diagnostics diag;
  velc::Lexer lexer(source, diag);
  velc::Tok last = velc::Tok::End;
  for (velc::Token t = lexer.Next(); t.kind != velc::Tok::End; t = lexer.Next()) last = t.kind;
  return last == velc::Tok::Semicolon;
}

std::string LastListing() {
  std::string out;
  for (const velc::FunctionListing& f : Listings) {
    out += velc::FormatListing(f);
    out += "\n";
  }
  return out;
}

void CollectAndReport() {
  struct Figures {
    long before, after;
  } figures{0, 0};
  bool ok = Protected(
      [](void* arg) {
        auto* f = static_cast<Figures*>(arg);
        f->before = long(AvailableHeap());
        GCEntryPoint();
        f->after = long(AvailableHeap());
      },
      &figures);
  if (!ok) return;
  long inUse = long(HeapSize) - figures.after;
  std::printf("heap %ld bytes: %ld in use, %ld free (%ld free before the collection)\n", long(HeapSize),
              inUse, figures.after, figures.before);
  std::fflush(stdout);
}

}  // namespace velsh
