// veldump: what both output modes need to know about a read package:
// object names, which symbols velasm can write as 'name, the slot names of
// frames, the CodeBlocks, and Refs in velasm notation.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/pkgformat/pkgformat.h"

namespace veldump {

class View {
 public:
  explicit View(const pkgformat::ReadResult& r);

  const pkgformat::ReadResult& read() const { return r_; }
  const pkgformat::Package& pkg() const { return r_.package; }
  const pkgformat::Object& obj(pkgformat::ObjectId id) const { return r_.package.objects[id]; }
  size_t size() const { return r_.package.objects.size(); }

  // "@o96": objects are named by their file offset.
  std::string Name(pkgformat::ObjectId id) const;

  // The name of a symbol object when velasm's 'name form makes exactly this
  // object: well formed, correct hash, default header, a name that can be
  // written. nullopt otherwise.
  const std::optional<std::string>& SymbolForm(pkgformat::ObjectId id) const { return symForm_[id]; }
  // True for the first object of its spelling with a SymbolForm: the one
  // that 'name refers to in velasm.
  bool IsCanonicalSymbol(pkgformat::ObjectId id) const { return canonical_[id]; }
  // The canonical symbol of exactly this spelling, if any.
  std::optional<pkgformat::ObjectId> CanonicalSymbol(const std::string& name) const;

  // A symbol's name if the object is a well-formed symbol (any header).
  std::optional<std::string> SymbolName(pkgformat::ObjectId id) const;
  // The class of a binary or array as a symbol name.
  std::optional<std::string> ClassSymbol(const pkgformat::Object& o) const;

  // Slot names of a frame by walking its map chain; nullopt when the chain
  // is malformed.
  std::optional<std::vector<std::string>> SlotNames(pkgformat::ObjectId frame) const;

  // Frames whose class slot (by name, else slot 0) is the symbol CodeBlock.
  bool IsCodeBlock(pkgformat::ObjectId id) const;
  // The CodeBlock whose instructions (slot 1) are this binary.
  std::optional<pkgformat::ObjectId> OwnerOfInstructions(pkgformat::ObjectId id) const;

  // Number of slot and class references to each object, and whether the
  // root (object 0) is it.
  uint32_t RefCount(pkgformat::ObjectId id) const { return refs_[id]; }

  // A Ref in velasm notation: 42, $a, nil, true, @12 (magic), #0x00055552,
  // 'name (canonical symbols) or @o96.
  std::string RefText(const pkgformat::Value& v) const;
  // RefText plus, for objects, a short description: @o96 frame, @o120 "Hi".
  std::string RefSummary(const pkgformat::Value& v) const;

 private:
  const pkgformat::ReadResult& r_;
  std::vector<std::optional<std::string>> symForm_;
  std::vector<bool> canonical_;
  std::map<std::string, pkgformat::ObjectId> canonicalByName_;
  std::vector<uint32_t> refs_;
  std::map<pkgformat::ObjectId, pkgformat::ObjectId> instrOwner_;
};

// Text helpers shared by both modes.
std::string Hex32(uint32_t v);
std::string Hex8(uint8_t v);
std::string QuoteString(const std::u16string& units, bool asm_);
std::string SymbolText(const std::string& name);  // 'name or '|odd name|
bool SymbolWritable(const std::string& name);     // SymbolText can express it
std::string CharText(uint32_t code);
// A Real as velasm accepts it, if the text reads back to the same bits.
std::optional<std::string> RealText(double d);
std::u16string Utf16Units(const std::vector<uint8_t>& bytes);  // big-endian pairs

}  // namespace veldump
