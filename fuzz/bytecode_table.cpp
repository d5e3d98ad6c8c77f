// The table of interesting literal values: see bytecode_table.h.
#include "fuzz/bytecode_table.h"
#include <cmath>
#include <limits>
#include <string>

using pkgformat::CodeBlockContents;
using pkgformat::Object;
using pkgformat::ObjectId;
using pkgformat::ObjectKind;
using pkgformat::Package;
using pkgformat::Value;

namespace {
std::vector<uint8_t> Code(std::initializer_list<uint8_t> bytes) { return bytes; }

}  // namespace

std::vector<Value> InterestingValues(Package& pkg, ObjectId sub0, ObjectId sub1, ObjectId sub2) {
  std::vector<Value> t;
  // Integers, characters, nil, TRUE, magic pointers, raw immediates.
  for (int32_t v : {0, 1, 2, 3, -1, 7, 16, 255, 256, 65535, 0x1FFFFFFF, -0x20000000, 4194300, 4194301,
                    16777203, 100000, 12, 5})
    t.push_back(Value::Int(v));
  for (uint32_t c : {0x41u, 0u, 13u, 0xFFFFu, 0x263Au}) t.push_back(Value::Char(c));
  t.push_back(Value::Nil());
  t.push_back(Value::True());
  for (uint32_t m : {0u, 1u, 123u, 8191u, 0x3FFFFFFFu}) t.push_back(Value::Magic(m));
  for (uint32_t w : {0xAu, 0x12u, 0x55552u, 0xFFFFFFFEu, 0x7FFFFFFEu, 0x3Au, 0xFFFFFFFFu, 0x6u})
    t.push_back(Value::Raw(w));

  // Symbols: the ones the machine gives a meaning, the built-ins, the
  // native type names, and a few plain names.
  for (const char* s :
       {"Print", "functions", "class", "CodeBlock", "HaikuFunction", "_proto", "_parent", "_nextArgFrame",
        "_implementor", "Handle", "String", "Real", "instructions", "literals", "argFrame", "numArgs", "vars",
        "printDepth", "Stringer", "_StrLessThan", "_StrGreaterThan", "_StrLessOrEqual", "_StrGreaterOrEqual",
        "theForm", "_VelInstallScript", "_VelRemoveScript", "devInstallScript", "devRemoveScript", "<<", ">>",
        "_GetChar", "_HaikuDLClose", "_HaikuDLOpen", "_PrintFrameMap", "_RealNumberStr", "_SymbolName", "Apply",
        "BNot", "Chr", "ExtractByte", "Floor", "GetSlot", "GetVariable", "HasSlot", "HasVariable", "Intern",
        "IsReadOnly", "mod", "negate", "Ord", "Perform", "PrimClassOf", "ReplaceObject", "SetLength", "StrLen",
        "StuffByte", "Write", "binary", "char", "handle", "int8", "int32", "uint32", "void", "a", "b", "x", "s0",
        "s1", "s2", "p", "m", "array", "frame", "symbol", "int", ""})
    t.push_back(pkg.Sym(s));

  // Strings and Reals, well-formed and not.
  Value str = pkg.Sym("String"), real = pkg.Sym("Real");
  for (const char* s : {"", "abc", "Hello, world", "a\tb\rc"}) t.push_back(Value::Ptr(pkg.AddString(s)));
  t.push_back(Value::Ptr(pkg.AddString(std::string(300, 'x'))));
  t.push_back(Value::Ptr(pkg.AddString("ab", false)));        // no final 0
  t.push_back(Value::Ptr(pkg.AddBinary(str, {0, 0x41, 0})));  // odd length
  t.push_back(Value::Ptr(pkg.AddBinary(str, {})));
  for (double d : {0.0, -2.5, 1e300, -0.0, 3.0, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()})
    t.push_back(Value::Ptr(pkg.AddReal(d)));
  t.push_back(Value::Ptr(pkg.AddBinary(real, {0x40, 0, 0, 0})));  // too short for a Real

  // Other binaries: no class, Handles (a fuzz build finds a stand-in
  // function in every library but 0 and calls nothing), instructions, empty.
  t.push_back(Value::Ptr(pkg.AddBinary(Value::Nil(), {1, 2, 3})));
  t.push_back(Value::Ptr(pkg.AddBinary(pkg.Sym("Handle"), std::vector<uint8_t>(8, 0))));
  t.push_back(Value::Ptr(pkg.AddBinary(pkg.Sym("Handle"), {0x10, 0x32, 0x54, 0x76, 0, 0, 0, 0})));
  t.push_back(Value::Ptr(pkg.AddBinary(pkg.Sym("Handle"), std::vector<uint8_t>(4, 0))));
  t.push_back(Value::Ptr(pkg.AddBinary(pkg.Sym("instructions"), Code({0x24, 0x02}))));
  t.push_back(Value::Ptr(pkg.AddBinary(Value::Int(5), {})));

  // Arrays: empty, small, a map, one holding itself, iterator shapes.
  ObjectId three = pkg.AddArray(Value::Nil(), {Value::Int(1), Value::Int(2), Value::Int(3)});
  t.push_back(Value::Ptr(pkg.AddArray(Value::Nil(), {})));
  t.push_back(Value::Ptr(three));
  ObjectId map2 = pkg.AddMap({"a", "b"});
  t.push_back(Value::Ptr(map2));
  ObjectId self = pkg.AddArray(Value::Nil(), {Value::Nil(), Value::Int(1)});
  pkg.objects[self].slots[0] = Value::Ptr(self);
  t.push_back(Value::Ptr(self));
  t.push_back(Value::Ptr(pkg.AddArray(pkg.Sym("literals"), {pkg.Sym("Print"), Value::Int(1)})));
  t.push_back(Value::Ptr(pkg.AddArray(pkg.Sym("array"), {pkg.Sym("a"), Value::Ptr(pkg.AddString("s"))})));
  ObjectId ab = pkg.AddFrameWithMap(map2, {Value::Int(1), Value::Int(2)});
  t.push_back(Value::Ptr(ab));
  // key, value, object, deeply, map position, slot count, current map.
  t.push_back(Value::Ptr(pkg.AddArray(Value::Nil(), {Value::Int(0), Value::Int(1), Value::Ptr(three), Value::Nil(),
                                                     Value::Int(1), Value::Int(3), Value::Nil()})));
  t.push_back(Value::Ptr(pkg.AddArray(Value::Nil(), {Value::Int(2), Value::Int(1), Value::Ptr(three), Value::Nil(),
                                                     Value::Int(1), Value::Int(100), Value::Nil()})));
  t.push_back(Value::Ptr(pkg.AddArray(Value::Nil(), {pkg.Sym("a"), Value::Int(1), Value::Ptr(ab), Value::Nil(),
                                                     Value::Int(1), Value::Int(2), Value::Ptr(map2)})));
  t.push_back(Value::Ptr(pkg.AddArray(Value::Nil(), {pkg.Sym("a"), Value::Int(1), Value::Ptr(ab), Value::Nil(),
                                                     Value::Int(77), Value::Int(2), Value::Ptr(map2)})));

  // Frames: empty, plain, _proto and _parent chains, cycles, chains that
  // hold no frame, maps that are not maps or name too many slots.
  t.push_back(Value::Ptr(pkg.AddFrame({})));
  ObjectId proto = pkg.AddFrame({{"x", Value::Int(1)}, {"m", Value::Ptr(sub0)}, {"y", pkg.Sym("p")}});
  ObjectId parent = pkg.AddFrame({{"y", Value::Int(2)}, {"m1", Value::Ptr(sub1)}});
  t.push_back(Value::Ptr(pkg.AddFrame({{"_proto", Value::Ptr(proto)}, {"a", Value::Int(3)}})));
  t.push_back(Value::Ptr(pkg.AddFrame({{"_parent", Value::Ptr(parent)}, {"_proto", Value::Ptr(proto)}})));
  ObjectId loop = pkg.AddFrame({{"_proto", Value::Nil()}, {"_parent", Value::Nil()}});
  pkg.objects[loop].slots[0] = Value::Ptr(loop);
  pkg.objects[loop].slots[1] = Value::Ptr(loop);
  t.push_back(Value::Ptr(loop));
  t.push_back(Value::Ptr(pkg.AddFrame({{"_proto", Value::Int(5)}})));
  t.push_back(Value::Ptr(pkg.AddFrame({{"_parent", Value::Ptr(pkg.AddString("not a frame"))}})));
  t.push_back(Value::Ptr(pkg.AddFrame({{"_nextArgFrame", Value::Ptr(three)}, {"a", Value::Nil()}})));
  {
    Object bad;  // frame whose map is a binary
    bad.kind = ObjectKind::Slotted;
    bad.flags = pkgformat::kFlagsFrame;
    bad.cls = Value::Ptr(pkg.AddBinary(Value::Nil(), {0, 0, 0, 2}));
    bad.slots = {Value::Int(1)};
    t.push_back(Value::Ptr(pkg.Add(bad)));
  }
  t.push_back(Value::Ptr(pkg.AddFrameWithMap(pkg.AddMap({"a", "b", "c"}), {Value::Int(1)})));  // map too large
  {
    ObjectId cyc = pkg.AddMap({"a"});
    pkg.objects[cyc].slots[0] = Value::Ptr(cyc);  // supermap chain loops
    t.push_back(Value::Ptr(pkg.AddFrameWithMap(cyc, {Value::Int(1), Value::Int(2), Value::Int(3)})));
    ObjectId ints = pkg.AddArray(Value::Int(2), {Value::Nil(), Value::Int(1), Value::Int(2)});  // tags not symbols
    t.push_back(Value::Ptr(pkg.AddFrameWithMap(ints, {Value::Int(1), Value::Int(2)})));
    ObjectId empty = pkg.AddArray(Value::Int(2), {});  // map without element 0
    t.push_back(Value::Ptr(pkg.AddFrameWithMap(empty, {Value::Int(1)})));
  }
  t.push_back(Value::Ptr(proto));
  t.push_back(Value::Ptr(parent));

  // CodeBlocks: 0, 1 and 2 arguments, one that invokes itself, and broken
  // ones (numArgs not an integer, arg frame too small, instructions that
  // are an array, too few slots).
  CodeBlockContents c0{Code({0x24, 0x02}), {}, {}, {}, {}, {}};              // push-constant 1, return
  CodeBlockContents c1{Code({0x7B, 0x02}), {}, {"a"}, {}, {}, {}};           // get-var 3, return
  CodeBlockContents c2{Code({0x7B, 0x7C, 0xC0, 0x02}), {}, {"a", "b"}, {"l"}, {}, {}};  // a + b
  CodeBlockContents cp{Code({0x7B, 0x18, 0x29, 0x02}), {pkg.Sym("Print")}, {"a"}, {}, {}, {}};  // Print(a)
  ObjectId id0 = pkg.AddCodeBlock(c0), id1 = pkg.AddCodeBlock(c1), id2 = pkg.AddCodeBlock(c2);
  ObjectId idp = pkg.AddCodeBlock(cp);
  CodeBlockContents rec{Code({0x18, 0x30, 0x02}), {Value::Nil()}, {}, {}, {}, {}};  // push-literal 0, invoke 0
  ObjectId idr = pkg.AddCodeBlock(rec);
  // The literal array of `rec` is the object just before its arg frame:
  // find it through the CodeBlock's slot 2.
  pkg.objects[pkg.objects[idr].slots[2].target].slots[0] = Value::Ptr(idr);
  for (ObjectId id : {id0, id1, id2, idp, idr, sub0, sub1, sub2}) t.push_back(Value::Ptr(id));
  ObjectId badArgs = pkg.AddCodeBlock(c0);
  pkg.objects[badArgs].slots[4] = pkg.Sym("numArgs");
  t.push_back(Value::Ptr(badArgs));
  ObjectId small = pkg.AddCodeBlock(c1);
  pkg.objects[small].slots[3] = Value::Ptr(pkg.AddFrame({{"_nextArgFrame", Value::Nil()}}));
  t.push_back(Value::Ptr(small));
  ObjectId arrIns = pkg.AddCodeBlock(c0);
  pkg.objects[arrIns].slots[1] = Value::Ptr(three);
  t.push_back(Value::Ptr(arrIns));
  t.push_back(Value::Ptr(pkg.AddFrame({{"class", pkg.Sym("CodeBlock")}, {"instructions", Value::Int(5)}})));
  t.push_back(Value::Ptr(pkg.AddFrame({{"class", pkg.Sym("CodeBlock")}})));

  // HaikuFunction frames: well-formed, with every type, and malformed.
  t.push_back(Value::Ptr(pkg.AddFrame({{"class", pkg.Sym("HaikuFunction")}, {"name", pkg.Sym("strlen")},
                                       {"in", Value::Ptr(pkg.AddArray(Value::Nil(), {pkg.Sym("binary")}))},
                                       {"out", pkg.Sym("int32")}})));
  {
    std::vector<Value> types;
    for (const char* n : {"binary", "char", "handle", "int8", "int16", "int32", "uint8", "uint16", "uint32",
                          "void", "bogus"})
      types.push_back(pkg.Sym(n));
    t.push_back(Value::Ptr(pkg.AddFrame({{"class", pkg.Sym("HaikuFunction")}, {"name", pkg.Sym("f")},
                                         {"in", Value::Ptr(pkg.AddArray(Value::Nil(), types))},
                                         {"out", pkg.Sym("binary")}})));
    std::vector<Value> many(17, pkg.Sym("int32"));
    t.push_back(Value::Ptr(pkg.AddFrame({{"class", pkg.Sym("HaikuFunction")}, {"name", pkg.Sym("g")},
                                         {"in", Value::Ptr(pkg.AddArray(Value::Nil(), many))},
                                         {"out", Value::Int(3)}})));
  }
  t.push_back(Value::Ptr(pkg.AddFrame({{"class", pkg.Sym("HaikuFunction")}, {"name", Value::Int(1)},
                                       {"in", Value::Int(2)}, {"out", pkg.Sym("void")}})));
  t.push_back(Value::Ptr(pkg.AddFrame({{"class", pkg.Sym("HaikuFunction")}})));

  // A frame of methods, found by sends along _proto and _parent.
  t.push_back(Value::Ptr(pkg.AddFrame({{"m0", Value::Ptr(id0)}, {"m1", Value::Ptr(id1)}, {"m2", Value::Ptr(id2)},
                                       {"s0", Value::Ptr(sub0)}, {"_proto", Value::Ptr(proto)},
                                       {"_parent", Value::Ptr(parent)}})));
  return t;
}

