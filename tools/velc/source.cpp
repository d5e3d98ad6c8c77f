// velc: source lines and the formatting of the compilation's error.
#include "tools/velc/source.h"

namespace velc {

std::string_view SourceFile::Line(uint32_t line) const {
  size_t start = 0;
  for (uint32_t l = 1; l < line; ++l) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  if (end == std::string::npos) end = text.size();
  std::string_view v(text.data() + start, end - start);
  if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
  return v;
}

void Diagnostics::Error(const SourceFile* file, Loc loc, std::string message) {
  if (failed_) return;
  failed_ = true;
  file_ = file;
  loc_ = loc;
  message_ = std::move(message);
}

std::string Diagnostics::Format() const {
  if (!failed_) return {};
  std::string out;
  out += file_ ? file_->name : std::string("velc");
  out += ":" + std::to_string(loc_.line) + ":" + std::to_string(loc_.column) + ": " + message_ + "\n";
  if (!file_) return out;
  std::string_view line = file_->Line(loc_.line);
  out += line;
  out += "\n";
  // The caret goes under the column; tabs before it are copied so that it
  // lines up however the terminal shows them. Columns count characters,
  // so UTF-8 continuation bytes take no room.
  uint32_t col = 1;
  for (size_t i = 0; i < line.size() && col < loc_.column; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c & 0xC0) == 0x80) continue;
    out += (c == '\t') ? '\t' : ' ';
    ++col;
  }
  for (; col < loc_.column; ++col) out += ' ';
  out += "^\n";
  return out;
}

}  // namespace velc
