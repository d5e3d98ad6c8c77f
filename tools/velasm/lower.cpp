// velasm lowering: the syntax tree to a pkgformat::Package.
//
// Objects are created in the order they are written, an object before what
// it contains, so the file's layout follows the source. A symbol written
// 'name is one object per spelling, made where it is first mentioned, or
// where a definition @x = 'name makes it. References to @names that are
// defined later, and to symbols whose defining @x = 'name comes later, are
// left as placeholders and patched once the whole file is lowered.
#include <map>
#include <set>

#include "tools/pkgformat/pkgformat.h"
#include "tools/velasm/parser.h"

namespace velasm {

namespace {

using pkgformat::ObjectId;
using pkgformat::Object;
using pkgformat::ObjectKind;
using pkgformat::Value;

// Placeholder pointers carry this bit in their target.
constexpr ObjectId kPendingBit = 0x80000000u;

// Builds the package's objects by walking the syntax tree recursively: LowerNode turns each node
// into a Value, either an immediate or a pointer to an object it has added. Run fixes the order:
// symbol definitions are collected first, then the statements are lowered in turn, then
// placeholders are patched, and only after that are the root and the directives applied. The
// tables of symbols, definitions and pending references are shared by the whole walk, so what one
// statement yields depends on those before it. Function bodies take a further path through
// Assemble, which numbers locals, gathers literals and lays out branches.
std::string Where(Loc l) { return std::to_string(l.line) + ":" + std::to_string(l.column); }

class Lowerer {
 public:
  Lowerer(pkgformat::Package& pkg, ParseError& err) : pkg_(pkg), err_(err) {}

  bool Run(const File& file) {
    // Must finish before the first LowerNode: Symbol consults anchors_ at a name's first mention
    // to decide whether it may create the object.
    for (const NodePtr& s : file.statements) CollectAnchors(*s);
    for (size_t i = 0; i < file.statements.size(); ++i) {
      const Node& s = *file.statements[i];
      if (static_cast<int>(i) != file.rootIndex) {
        // The value can be dropped: the objects are already in the package and a definition is
        // already in defs_.
        Value ignored;
        if (!LowerNode(s, ignored)) return false;
        continue;
      }
      if (!LowerRoot(file, s)) return false;
    }
    if (file.rootIndex < 0) return Fail(Loc{}, "no part, form or root: the package has no part frame");
    // Has to precede the root test. If the root is @x and @x is defined later, rootValue_ is a
    // placeholder, which looks like a pointer even when @x turns out to be an immediate.
    if (!ResolvePending()) return false;
    if (rootValue_.kind != Value::Kind::Pointer)
      return Fail(file.rootLoc, "root must be an object, not an immediate");
    pkg_.root = rootValue_.target;
    // Applied in written order, so the last of several directives with the same name stands.
    for (const Directive& d : file.directives) {
      if (d.name == "size") pkg_.sizeField = static_cast<uint32_t>(d.number);
      else if (d.name == "dirsize") pkg_.directorySize = static_cast<uint32_t>(d.number);
      else if (d.name == "directory") pkg_.directoryLayout = static_cast<uint32_t>(d.number);
      else if (d.name == "truncate") pkg_.truncateTo = static_cast<uint32_t>(d.number);
      else if (d.name == "name") pkg_.name = d.text;
      else if (d.name == "signature") pkg_.signature = d.text;
      else if (d.name == "trailing") pkg_.trailing = d.bytes;
    }
    return true;
  }

 private:
  bool Fail(Loc at, std::string msg) {
    err_.loc = at;
    err_.message = std::move(msg);
    return false;
  }

  // Fixes an object's place in the layout before its contents are lowered. Ids must stay below
  // 0x80000000, or ResolvePending would take them for placeholders.
  ObjectId Reserve() { return pkg_.Add(Object{}); }
  // Treat the reference as good only until the next Reserve, which adds to the same container.
  // That is why the code lowers children first and calls Obj afterwards.
  Object& Obj(ObjectId id) { return pkg_.objects[id]; }

  // Definitions @x = 'name, wherever they are, fix where those symbols live.
  void CollectAnchors(const Node& n) {
    if (n.kind == NodeKind::Define && n.value->kind == NodeKind::Symbol) anchors_.insert(n.value->text);
    if (n.cls) CollectAnchors(*n.cls);
    if (n.value) CollectAnchors(*n.value);
    // Definitions may be nested in elements, classes and function bodies, so the walk must reach
    // each place where lowering can meet one.
    for (const NodePtr& e : n.elems) CollectAnchors(*e);
    if (n.body) {
      if (n.body->argFrame) CollectAnchors(*n.body->argFrame);
      if (n.body->cls) CollectAnchors(*n.body->cls);
      for (const NodePtr& e : n.body->literals) CollectAnchors(*e);
      for (const Instr& in : n.body->instrs)
        if (in.value) CollectAnchors(*in.value);
    }
  }

  // The key's first character, @ or ', keeps object names and symbol spellings apart. Repeated
  // mentions share one entry, and an error is reported at the first of them. The third distinct
  // key has index 2 and gets the target 0x80000002.
  Value Pending(const std::string& key, Loc at) {
    auto it = pendingIndex_.find(key);
    if (it == pendingIndex_.end()) {
      it = pendingIndex_.emplace(key, static_cast<ObjectId>(pending_.size())).first;
      pending_.push_back({key, at});
    }
    return Value::Ptr(kPendingBit | it->second);
  }

  // Always makes a new object and does not enter it in symbols_; that is left to the caller.
  ObjectId NewSymbol(const std::string& name) {
    ObjectId id = Reserve();
    Object& o = Obj(id);
    o.cls = Value::Raw(pkgformat::kSymbolClassMarker);
    uint32_t h = pkgformat::SymbolHash(name);
    // The hash goes first, high byte first, then the name and a final 0: a two-letter name takes 4
    // + 2 + 1 = 7 bytes.
    o.bytes = {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
               static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
    o.bytes.insert(o.bytes.end(), name.begin(), name.end());
    o.bytes.push_back(0);
    return id;
  }

  // The order of the tests matters. Once the object exists it is used directly; before that, a
  // name with a definition somewhere in the file has to wait for it, and any other name is created
  // on the spot.
  Value Symbol(const std::string& name, Loc at) {
    auto it = symbols_.find(name);
    if (it != symbols_.end()) return Value::Ptr(it->second);
    if (anchors_.count(name)) return Pending("'" + name, at);
    ObjectId id = NewSymbol(name);
    symbols_.emplace(name, id);
    return Value::Ptr(id);
  }

  // Called after the defaults are set, so that written modifiers win; called earlier, the flags of
  // an array or frame would be overwritten. Values that were not written leave the object's own in
  // place.
  void ApplyModifiers(const Node& n, ObjectId id) {
    Object& o = Obj(id);
    if (n.flags) o.flags = *n.flags;
    if (n.size) o.sizeOverride = *n.size;
    if (n.reserved) o.reserved = *n.reserved;
    if (n.padding) o.padding = *n.padding;
  }

  ObjectId MakeMap(const std::vector<std::string>& names, const std::vector<Loc>& locs, Value super,
                   Loc at) {
    ObjectId id = Reserve();
    FillMap(id, names, locs, super, at);
    return id;
  }

  // Slot 0 is the super map and the tags follow, so the names a and b give [super, a, b]. Maps
  // made by the lowerer itself pass no locations, and then `at` stands in for each missing one.
  void FillMap(ObjectId id, const std::vector<std::string>& names, const std::vector<Loc>& locs,
               Value super, Loc at) {
    std::vector<Value> slots{super};
    // Done before the reference to the map is taken, because Symbol may add objects.
    for (size_t i = 0; i < names.size(); ++i) slots.push_back(Symbol(names[i], i < locs.size() ? locs[i] : at));
    Object& m = Obj(id);
    m.kind = ObjectKind::Slotted;
    m.flags = pkgformat::kFlagsArray;
    m.cls = Value::Int(pkgformat::kMapClass);
    m.slots = std::move(slots);
  }

  bool LowerList(const std::vector<NodePtr>& nodes, std::vector<Value>& out) {
    for (const NodePtr& e : nodes) {
      Value v;
      if (!LowerNode(*e, v)) return false;
      out.push_back(v);
    }
    return true;
  }

  // On success `out` is an immediate or a pointer, possibly a placeholder. On failure err_ is set
  // and objects added so far stay in the package. Cases that build an object reserve it before
  // lowering its parts, which puts the container ahead of its contents.
  bool LowerNode(const Node& n, Value& out) {
    switch (n.kind) {
      case NodeKind::Word:
        out = Value::Raw(n.word);
        return true;
      case NodeKind::Symbol:
        out = Symbol(n.text, n.loc);
        return true;
      case NodeKind::Ref: {
        auto it = defs_.find(n.text);
        // The value copied from defs_ may itself be a placeholder, as after @a = @b with @b still
        // to come.
        out = it != defs_.end() ? it->second.value : Pending("@" + n.text, n.loc);
        return true;
      }
      case NodeKind::Define: {
        auto it = defs_.find(n.text);
        if (it != defs_.end())
          return Fail(n.loc, "@" + n.text + " is defined twice (first at " + Where(it->second.loc) + ")");
        if (n.value->kind == NodeKind::Symbol) {
          // A defining mention: the symbol object is made here.
          const std::string& name = n.value->text;
          ObjectId id = NewSymbol(name);
          // Each defining mention makes its own object, but the first one keeps the spelling.
          // After @x = 'a and @y = 'a there are two objects, and a plain 'a means the one @x
          // names.
          if (!symbols_.count(name)) symbols_.emplace(name, id);
          out = Value::Ptr(id);
        } else if (!LowerNode(*n.value, out)) {
          return false;
        }
        // Entered only after the value is lowered. An array that contains a reference to its own
        // name therefore gets a placeholder there, later patched to point back at the array.
        defs_.emplace(n.text, Def{out, n.loc});
        return true;
      }
      case NodeKind::String:
      case NodeKind::Real: {
        ObjectId id = Reserve();
        // Comes before the reference to the object is taken, since the first use of the class
        // symbol may add it.
        Value cls = Symbol(n.kind == NodeKind::String ? "String" : "Real", n.loc);
        Object& o = Obj(id);
        o.cls = cls;
        if (n.kind == NodeKind::Real) {
          o.bytes = pkgformat::EncodeReal(n.real);
        } else if (!pkgformat::EncodeUtf16BE(n.text, n.terminate, o.bytes)) {
          return Fail(n.loc, "string is not valid UTF-8");
        }
        ApplyModifiers(n, id);
        out = Value::Ptr(id);
        return true;
      }
      case NodeKind::Binary: {
        ObjectId id = Reserve();
        Value cls;
        if (!LowerNode(*n.cls, cls)) return false;
        Object& o = Obj(id);
        o.cls = cls;
        o.bytes = n.bytes;
        ApplyModifiers(n, id);
        out = Value::Ptr(id);
        return true;
      }
      case NodeKind::RawObj: {
        ObjectId id = Reserve();
        Obj(id).kind = ObjectKind::Raw;
        Obj(id).bytes = n.bytes;
        ApplyModifiers(n, id);
        out = Value::Ptr(id);
        return true;
      }
      case NodeKind::Array:
      case NodeKind::FrameMap: {
        ObjectId id = Reserve();
        Value cls;
        std::vector<Value> elems;
        if (!LowerNode(*n.cls, cls) || !LowerList(n.elems, elems)) return false;
        Object& o = Obj(id);
        o.kind = ObjectKind::Slotted;
        o.flags = n.kind == NodeKind::Array ? pkgformat::kFlagsArray : pkgformat::kFlagsFrame;
        o.cls = cls;
        o.slots = std::move(elems);
        ApplyModifiers(n, id);
        out = Value::Ptr(id);
        return true;
      }
      case NodeKind::Map: {
        ObjectId id = Reserve();
        Value super;
        if (!LowerNode(*n.cls, super)) return false;
        FillMap(id, n.names, n.nameLocs, super, n.loc);
        ApplyModifiers(n, id);
        out = Value::Ptr(id);
        return true;
      }
      case NodeKind::Frame: {
        // Checked before anything is reserved; the error points at the later of the two equal
        // names.
        for (size_t i = 0; i < n.names.size(); ++i)
          for (size_t j = 0; j < i; ++j)
            if (n.names[i] == n.names[j])
              return Fail(n.nameLocs[i], "slot '" + n.names[i] + "' appears twice in this frame");
        ObjectId id = Reserve();
        ObjectId map = Reserve();
        std::vector<Value> values;
        // The leading nil is the super slot, so the tag of values[i] sits at tags[i + 1].
        std::vector<Value> tags{Value::Nil()};
        // Tag and value are lowered in pairs, so new objects come in the order frame, map, first
        // tag, first value, second tag and so on.
        for (size_t i = 0; i < n.names.size(); ++i) {
          tags.push_back(Symbol(n.names[i], n.nameLocs[i]));
          Value v;
          if (!LowerNode(*n.elems[i], v)) return false;
          values.push_back(v);
        }
        Object& m = Obj(map);
        m.kind = ObjectKind::Slotted;
        m.flags = pkgformat::kFlagsArray;
        m.cls = Value::Int(pkgformat::kMapClass);
        m.slots = std::move(tags);
        Object& f = Obj(id);
        f.kind = ObjectKind::Slotted;
        f.flags = pkgformat::kFlagsFrame;
        f.cls = Value::Ptr(map);
        f.slots = std::move(values);
        ApplyModifiers(n, id);
        out = Value::Ptr(id);
        return true;
      }
      case NodeKind::Code: {
        ObjectId id = Reserve();
        Value cls = Symbol("instructions", n.loc);
        std::vector<uint8_t> code;
        // No literals array exists here, so the body must not hold operands that would need one.
        if (!Assemble(*n.body, nullptr, code)) return false;
        Obj(id).cls = cls;
        Obj(id).bytes = std::move(code);
        ApplyModifiers(n, id);
        out = Value::Ptr(id);
        return true;
      }
      case NodeKind::Func:
        return LowerFunc(n, out);
    }
    return Fail(n.loc, "internal error: unknown node");
  }

  // A CodeBlock as pkgformat::CodeBlockContents describes it; one frame map for
  // all the CodeBlocks of the package.
  bool LowerFunc(const Node& n, Value& out) {
    const Body& body = *n.body;
    ObjectId id = Reserve();
    // Made at the first function, directly after that function's own object, and reused by later
    // ones.
    if (!codeBlockMap_) {
      codeBlockMap_ = MakeMap({"class", "instructions", "literals", "argFrame", "numArgs"}, {},
                              Value::Nil(), n.loc);
    }
    Value cls;
    if (body.cls) {
      if (!LowerNode(*body.cls, cls)) return false;
    } else {
      cls = Symbol("CodeBlock", n.loc);
    }
    ObjectId instr = Reserve();
    // C++17 evaluates the right side of an assignment first, so Symbol may add an object before
    // Obj takes its reference. The same holds for the literals array below.
    Obj(instr).cls = Symbol("instructions", n.loc);
    ObjectId lits = Reserve();
    Obj(lits).kind = ObjectKind::Slotted;
    Obj(lits).flags = pkgformat::kFlagsArray;
    Obj(lits).cls = Symbol("literals", n.loc);
    std::vector<Value> literals;
    // Lowered before the code, so written literals keep the indexes 0, 1, 2 and so on, and those
    // that operands bring in come after them.
    if (!LowerList(body.literals, literals)) return false;
    std::vector<uint8_t> code;
    if (!Assemble(body, &literals, code)) return false;
    Obj(instr).bytes = std::move(code);
    // Stored only now because Assemble may have extended the list.
    Obj(lits).slots = std::move(literals);

    Value argFrame;
    if (body.argFrame) {
      if (!LowerNode(*body.argFrame, argFrame)) return false;
    } else {
      // Slot positions must agree with the numbers Assemble gives to names. With one argument x
      // and one local y, x is in slot 3 and y in slot 4. A written argFrame is used as it stands.
      std::vector<std::string> names{"_nextArgFrame", "_parent", "_implementor"};
      names.insert(names.end(), body.args.begin(), body.args.end());
      names.insert(names.end(), body.locals.begin(), body.locals.end());
      ObjectId af = Reserve();
      ObjectId afMap = MakeMap(names, {}, Value::Nil(), n.loc);
      Object& f = Obj(af);
      f.kind = ObjectKind::Slotted;
      f.flags = pkgformat::kFlagsFrame;
      f.cls = Value::Ptr(afMap);
      f.slots.assign(names.size(), Value::Nil());
      argFrame = Value::Ptr(af);
    }
    // Locals are not counted; a written numArgs replaces the count without being compared with the
    // arguments.
    int32_t numArgs = body.numArgs ? *body.numArgs : static_cast<int32_t>(body.args.size());
    Object& cb = Obj(id);
    cb.kind = ObjectKind::Slotted;
    cb.flags = pkgformat::kFlagsFrame;
    cb.cls = Value::Ptr(*codeBlockMap_);
    // The order must match the tag names given to MakeMap above.
    cb.slots = {cls, Value::Ptr(instr), Value::Ptr(lits), argFrame, Value::Int(numArgs)};
    ApplyModifiers(n, id);
    out = Value::Ptr(id);
    return true;
  }

  // Encodes a body. `literals` is the function's literals array (nullptr for
  // code { }), extended with the values that operands name.
  bool Assemble(const Body& body, std::vector<Value>* literals, std::vector<uint8_t>& code) {
    std::map<std::string, uint16_t> locals;
    if (body.isFunc) {
      const char* fixed[] = {"_nextArgFrame", "_parent", "_implementor"};
      for (uint16_t i = 0; i < 3; ++i) locals[fixed[i]] = i;
      uint16_t next = pkgformat::kFirstArgIndex;
      auto add = [&](const std::vector<std::string>& names, const std::vector<Loc>& locs) {
        for (size_t i = 0; i < names.size(); ++i) {
          // The fixed names are already in the table, so an argument called _parent is refused
          // just like a repeated one.
          if (locals.count(names[i]))
            return Fail(locs[i], "'" + names[i] + "' is already an argument or local of this function");
          locals[names[i]] = next++;
        }
        return true;
      };
      if (!add(body.args, body.argLocs) || !add(body.locals, body.localLocs)) return false;
    }

    // Operands that do not depend on the layout.
    std::vector<uint16_t> b(body.instrs.size(), 0);
    // Maps a name to the index of its instruction entry, not to an address; the address is
    // pc[index] once sizes are known.
    std::map<std::string, size_t> labels;
    for (size_t i = 0; i < body.instrs.size(); ++i) {
      const Instr& in = body.instrs[i];
      switch (in.what) {
        case Instr::What::Label:
          if (labels.count(in.name))
            return Fail(in.loc, "label '" + in.name + "' is defined twice");
          labels[in.name] = i;
          // Continues the loop over instructions, not just the switch: labels and raw bytes have
          // no operand to work out.
          continue;
        case Instr::What::Bytes:
          continue;
        case Instr::What::Op:
          break;
      }
      switch (in.operand) {
        case OperandKind::None: b[i] = in.fixedB; break;
        case OperandKind::Number: b[i] = in.number; break;
        case OperandKind::Label: break;
        case OperandKind::Local: {
          auto it = locals.find(in.name);
          if (it == locals.end())
            return Fail(in.operandLoc, body.isFunc
                                           ? "'" + in.name + "' is not an argument or local of this function"
                                           : "code { } has no named locals: use a number");
          b[i] = it->second;
          break;
        }
        case OperandKind::Value:
        case OperandKind::Symbol: {
          Value v;
          if (in.operand == OperandKind::Symbol) {
            v = Symbol(in.name, in.operandLoc);
          } else if (!LowerNode(*in.value, v)) {
            return false;
          }
          // An equal value already in the list is reused, whether written or added by an earlier
          // operand. With an empty list, the operands 'a, 'b, 'a get the indexes 0, 1, 0.
          // `literals` must not be null here.
          size_t k = 0;
          while (k < literals->size() && !((*literals)[k] == v)) ++k;
          if (k == literals->size()) literals->push_back(v);
          // Tested before the cast to 16 bits; 65535 is the last usable index.
          if (k > 0xFFFF) return Fail(in.operandLoc, "more than 65536 literals");
          b[i] = static_cast<uint16_t>(k);
          break;
        }
      }
    }
    // Waits until all labels are known, so forward branches work. It also guards the layout loop,
    // where labels[in.name] would quietly create an entry 0 for an unknown name.
    for (const Instr& in : body.instrs)
      if (in.operand == OperandKind::Label && !labels.count(in.name))
        return Fail(in.operandLoc, "unknown label '" + in.name + "'");

    // Branch targets: start short and widen until the layout settles
    // (widening only moves labels later, so this ends).
    std::vector<uint32_t> size(body.instrs.size(), 0), pc(body.instrs.size() + 1, 0);
    for (size_t i = 0; i < body.instrs.size(); ++i) {
      const Instr& in = body.instrs[i];
      // Labels keep size 0, so a label has the address of whatever follows it.
      if (in.what == Instr::What::Bytes) size[i] = static_cast<uint32_t>(in.bytes.size());
      else if (in.what == Instr::What::Op)
        size[i] = in.operand == OperandKind::Label ? (in.forceLong ? 3 : 1)
                                                   : pkgformat::EncodedLength(b[i], in.forceLong);
    }
    for (bool changed = true; changed;) {
      changed = false;
      // Addresses are recomputed from the sizes at the start of each pass. The last pass changes
      // no size, so the targets it leaves in b fit the final layout.
      for (size_t i = 0; i < body.instrs.size(); ++i) pc[i + 1] = pc[i] + size[i];
      for (size_t i = 0; i < body.instrs.size(); ++i) {
        const Instr& in = body.instrs[i];
        if (in.what != Instr::What::Op || in.operand != OperandKind::Label) continue;
        uint32_t target = pc[labels[in.name]];
        if (target > 0xFFFF)
          return Fail(in.operandLoc, "branch target " + std::to_string(target) + " is beyond 65535");
        b[i] = static_cast<uint16_t>(target);
        // A one-byte branch reaches targets up to 6. With a branch first, six one-byte
        // instructions and then the label, the target is 1 + 6 = 7: the branch grows to 3 bytes,
        // and the next pass finds the label at 9.
        if (size[i] == 1 && target > 6) {
          size[i] = 3;
          changed = true;
        }
      }
    }
    for (size_t i = 0; i < body.instrs.size(); ++i) {
      const Instr& in = body.instrs[i];
      if (in.what == Instr::What::Bytes) code.insert(code.end(), in.bytes.begin(), in.bytes.end());
      else if (in.what == Instr::What::Op)
        pkgformat::EncodeInstruction(code, in.opcode, b[i], size[i] == 3);
    }
    return true;
  }

  bool LowerRoot(const File& file, const Node& n) {
    // Reserved first so that the root array precedes what it holds. A part yields [part]; a form
    // is wrapped once more, as [{theForm: form}].
    ObjectId root = Reserve();
    Object& r = Obj(root);
    if (file.rootKind == RootKind::Root) {
      // The written value is the root itself; drop the placeholder if it
      // is still the last object, so ids stay dense.
      pkg_.objects.pop_back();
      return LowerNode(n, rootValue_);
    }
    // These lines use r before anything else is added; the slots are set through a fresh Obj call
    // once the content is lowered.
    r.kind = ObjectKind::Slotted;
    r.flags = pkgformat::kFlagsArray;
    r.cls = Value::Nil();
    Value part;
    if (file.rootKind == RootKind::Part) {
      if (!LowerNode(n, part)) return false;
    } else {
      ObjectId pf = Reserve();
      ObjectId pfMap = MakeMap({"theForm"}, {}, Value::Nil(), file.rootLoc);
      Value form;
      if (!LowerNode(n, form)) return false;
      Object& f = Obj(pf);
      f.kind = ObjectKind::Slotted;
      f.flags = pkgformat::kFlagsFrame;
      f.cls = Value::Ptr(pfMap);
      f.slots = {form};
      part = Value::Ptr(pf);
    }
    Obj(root).slots = {part};
    rootValue_ = Value::Ptr(root);
    return true;
  }

  // Works in three steps: look up each key, follow definitions that are themselves placeholders,
  // then replace placeholders in the objects. It needs all statements lowered, since until then a
  // missing name may still be defined.
  bool ResolvePending() {
    std::vector<Value> resolved(pending_.size());
    for (size_t k = 0; k < pending_.size(); ++k) {
      const std::string& key = pending_[k].key;
      if (key[0] == '@') {
        auto it = defs_.find(key.substr(1));
        if (it == defs_.end()) return Fail(pending_[k].loc, "undefined " + key);
        resolved[k] = it->second.value;
      } else {
        // at() relies on each collected definition having been lowered. If CollectAnchors visited
        // a node that LowerNode never reaches, this would throw.
        resolved[k] = Value::Ptr(symbols_.at(key.substr(1)));
      }
    }
    // A definition may itself be a pending reference (@a = @b): follow chains.
    for (size_t k = 0; k < resolved.size(); ++k) {
      // A chain without repeats cannot take more steps than there are entries, so going beyond
      // that means a cycle. For @a = @a with one entry, the second step fails.
      size_t steps = 0;
      while (resolved[k].IsPointer() && (resolved[k].target & kPendingBit)) {
        if (++steps > resolved.size()) return Fail(pending_[k].loc, pending_[k].key + " is defined in terms of itself");
        resolved[k] = resolved[resolved[k].target & ~kPendingBit];
      }
    }
    auto fix = [&](Value& v) {
      if (v.IsPointer() && (v.target & kPendingBit)) v = resolved[v.target & ~kPendingBit];
    };
    // Covers the class, the slots and, below, the root. Any further place where a Value is kept in
    // an object would have to be patched here too.
    for (Object& o : pkg_.objects) {
      fix(o.cls);
      for (Value& v : o.slots) fix(v);
    }
    fix(rootValue_);
    return true;
  }

  struct Def {
    Value value;
    Loc loc;
  };
  struct PendingRef {
    std::string key;
    Loc loc;
  };

  pkgformat::Package& pkg_;
  ParseError& err_;
  // Spellings that have a definition somewhere in the file; filled before lowering and only read
  // afterwards.
  std::set<std::string> anchors_;
  std::map<std::string, ObjectId> symbols_;
  std::map<std::string, Def> defs_;
  std::map<std::string, ObjectId> pendingIndex_;
  std::vector<PendingRef> pending_;
  std::optional<ObjectId> codeBlockMap_;
  // May be a placeholder until ResolvePending has run.
  Value rootValue_;
};

}  // namespace

// Adds to pkg without clearing it, and a failure leaves it partly filled, so the result should be
// used only when this returns true.
bool Lower(const File& file, pkgformat::Package& pkg, ParseError& err) {
  Lowerer l(pkg, err);
  return l.Run(file);
}

}  // namespace velasm
