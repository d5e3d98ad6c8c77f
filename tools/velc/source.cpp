// velc: source lines and the formatting of the compilation's error.
#include "tools/velc/source.h"

#include <algorithm>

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

void Diagnostics::Error(const SourceFile* file, Loc loc, std::string message, bool endedEarly) {
  if (failed_) return;
  failed_ = true;
  endedEarly_ = endedEarly;
  file_ = file;
  loc_ = loc;
  message_ = std::move(message);
}

void Diagnostics::Warning(const SourceFile* file, Loc loc, std::string message) {
  warnings_.push_back({file, loc, std::move(message)});
}

std::string Diagnostics::Format() const {
  if (!failed_) return {};
  return FormatReport(file_, loc_, message_);
}

std::string Diagnostics::FormatWarnings() const {
  // In the order of the source: the passes find them in the order they
  // walk the tree, which may differ (a for loop's bounds are checked after
  // the calls inside them).
  // Files keep the order in which their first warning came.
  std::vector<const SourceFile*> files;
  for (const Report& w : warnings_)
    if (std::find(files.begin(), files.end(), w.file) == files.end()) files.push_back(w.file);
  auto rank = [&files](const Report& r) {
    return std::make_pair(std::find(files.begin(), files.end(), r.file) - files.begin(), r.loc.offset);
  };
  std::vector<Report> sorted = warnings_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&rank](const Report& a, const Report& b) { return rank(a) < rank(b); });
  std::string out;
  for (const Report& w : sorted) out += FormatReport(w.file, w.loc, "warning: " + w.message);
  return out;
}

std::string Diagnostics::FormatReport(const SourceFile* file, Loc loc, const std::string& message) {
  std::string out;
  out += file ? file->name : std::string("velc");
  out += ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) + ": " + message + "\n";
  if (!file) return out;
  std::string_view line = file->Line(loc.line);
  // A very long line is cut to a window around the column.
  constexpr uint32_t kWindow = 160, kBefore = 80;
  uint32_t column = loc.column;
  if (line.size() > kWindow) {
    size_t start = column > kBefore ? column - kBefore : 0;
    while (start > 0 && start < line.size() && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    size_t end = std::min(line.size(), start + kWindow);
    std::string_view cut = line.substr(start, end - start);
    std::string shown = (start > 0 ? "..." : "") + std::string(cut) + (end < line.size() ? "..." : "");
    column = column - static_cast<uint32_t>(start) + (start > 0 ? 3 : 0);
    out += shown + "\n";
    for (uint32_t col = 1; col < column; ++col) out += ' ';
    out += "^\n";
    return out;
  }
  out += line;
  out += "\n";
  // The caret goes under the column; tabs before it are copied so that it
  // lines up however the terminal shows them. Columns count characters,
  // so UTF-8 continuation bytes take no room.
  uint32_t col = 1;
  for (size_t i = 0; i < line.size() && col < column; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c & 0xC0) == 0x80) continue;
    out += (c == '\t') ? '\t' : ' ';
    ++col;
  }
  for (; col < column; ++col) out += ' ';
  out += "^\n";
  return out;
}

}  // namespace velc
