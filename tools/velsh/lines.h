// velsh: reading the input a line at a time. On a terminal the lines are
// edited with libedit and kept in a history file under $HOME; otherwise
// they are read as they come, with no prompt. Either way the bytes come
// through the machine's console input, so a program that reads standard
// input (_GetChar, ReadLine) reads what follows its own input.
#pragma once
#include <string>

namespace velsh {

enum class LineStatus { Line, Interrupted, End };

// `edit`: standard input is a terminal.
void LinesStart(bool edit);
// One line without its line end. Interrupted: SIGINT came while waiting,
// and what was typed of the line is dropped.
LineStatus ReadOneLine(const char* prompt, std::string& line);
void LinesEnd();

}  // namespace velsh
