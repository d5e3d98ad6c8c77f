// velsh: line reading (see lines.h).
#include "tools/velsh/lines.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <unistd.h>

#include "host/haiku.h"

#ifdef VELSH_LIBEDIT
#include <histedit.h>
#endif

namespace velsh {

namespace {

bool Editing = false;

// A line read byte by byte from the console input.
LineStatus PlainLine(const char* prompt, std::string& line) {
  // On a terminal, a Ctrl-D that ended a program's read does not end the
  // session (as with the line editor).
  if (isatty(fileno(stdin))) HaikuForgetConsoleEnd();
  if (prompt) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
  }
  line.clear();
  for (;;) {
    int c = HaikuNextConsoleByte();
    if (c == kConsoleInterrupted) {
      InterruptRequested = 0;
      line.clear();
      if (prompt) std::fputs("\n", stdout);
      return LineStatus::Interrupted;
    }
    if (c < 0) return line.empty() ? LineStatus::End : LineStatus::Line;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return LineStatus::Line;
    }
    line += static_cast<char>(c);
  }
}

#ifdef VELSH_LIBEDIT
EditLine* Editor = nullptr;
FILE* Output = stdout;  // where the editor writes
History* Hist = nullptr;
std::string HistoryPath;
const char* CurrentPrompt = "";

char* Prompt(EditLine*) { return const_cast<char*>(CurrentPrompt); }

// libedit reads its characters here, from the console input, so that an
// interrupt ends the wait; UTF-8 is decoded as the terminal sends it.
int GetChar(EditLine*, wchar_t* out) {
  char bytes[MB_LEN_MAX];
  size_t n = 0;
  std::mbstate_t state{};
  for (;;) {
    int c = HaikuNextConsoleByte();
    if (c == kConsoleInterrupted) {
      errno = EINTR;
      return -1;
    }
    if (c < 0) return 0;
    bytes[n++] = static_cast<char>(c);
    wchar_t w;
    size_t r = std::mbrtowc(&w, bytes, n, &state);
    if (r == static_cast<size_t>(-2) && n < sizeof bytes) continue;
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
      // Not a character of the locale: taken as the byte it is.
      *out = static_cast<unsigned char>(bytes[0]);
      return 1;
    }
    *out = w;
    return 1;
  }
}

LineStatus EditedLine(const char* prompt, std::string& line) {
  CurrentPrompt = prompt;
  // A program's read may have met a Ctrl-D; the session reads on.
  HaikuForgetConsoleEnd();
  int count = 0;
  const char* got = el_gets(Editor, &count);
  if (!got || count <= 0) {
    if (InterruptRequested) {
      InterruptRequested = 0;
      // Whatever was typed of the line goes.
      const LineInfo* li = el_line(Editor);
      el_cursor(Editor, static_cast<int>(li->lastchar - li->cursor));
      el_deletestr(Editor, static_cast<int>(li->lastchar - li->buffer));
      el_reset(Editor);
      std::fputs("\n", Output);
      std::fflush(Output);
      return LineStatus::Interrupted;
    }
    std::fputs("\n", Output);
    return LineStatus::End;
  }
  line.assign(got, static_cast<size_t>(count));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty() && line.find_first_not_of(" \t") != std::string::npos) {
    HistEvent ev;
    history(Hist, &ev, H_ENTER, line.c_str());
    if (!HistoryPath.empty()) history(Hist, &ev, H_SAVE, HistoryPath.c_str());
  }
  return LineStatus::Line;
}
#endif

}  // namespace

void LinesStart(bool edit) {
  Editing = false;
#ifdef VELSH_LIBEDIT
  if (!edit) return;
  std::setlocale(LC_CTYPE, "");
  // With standard output sent elsewhere, the prompt and the line being
  // edited stay on the terminal.
  Output = isatty(fileno(stdout)) ? stdout : stderr;
  Editor = el_init("velsh", stdin, Output, stderr);
  if (!Editor) return;
  Hist = history_init();
  HistEvent ev;
  history(Hist, &ev, H_SETSIZE, 1000);
  history(Hist, &ev, H_SETUNIQUE, 1);
  if (const char* home = std::getenv("HOME"); home && *home) {
    HistoryPath = std::string(home) + "/.velsh_history";
    history(Hist, &ev, H_LOAD, HistoryPath.c_str());
  }
  el_set(Editor, EL_EDITOR, "emacs");
  el_set(Editor, EL_PROMPT, Prompt);
  el_set(Editor, EL_HIST, history, Hist);
  el_set(Editor, EL_GETCFN, GetChar);
  el_source(Editor, nullptr);
  Editing = true;
#else
  (void)edit;
#endif
}

LineStatus ReadOneLine(const char* prompt, std::string& line) {
#ifdef VELSH_LIBEDIT
  if (Editing) return EditedLine(prompt, line);
#endif
  return PlainLine(prompt, line);
}

void LinesEnd() {
#ifdef VELSH_LIBEDIT
  if (Editor) el_end(Editor);
  if (Hist) history_end(Hist);
  Editor = nullptr;
  Hist = nullptr;
#endif
}

}  // namespace velsh
