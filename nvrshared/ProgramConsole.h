// Where a program's log lines go: the console (standard error) shows WARN
// and above, or everything with `verbose`; the log file, when one is given,
// keeps every level. Lines alike but for their numbers are thinned out on
// both, more on the console than in the file, each next line that passes
// saying how many were left out; when none comes, the burst's last line is
// written within about a second, saying it, and at the latest as the log
// closes. Call once from main, after the log4cplus::Initializer and before
// any other thread starts.
#pragma once

#include <log4cplus/appender.h>

#include <iostream>
#include <sstream>
#include <string>

namespace ks {

// False (with the reason in `error`) when the log file cannot be opened;
// the console is set up all the same.
bool setUpProgramLog(bool verbose, const std::string& logFile, std::string* error);

// The console alone, for a program that keeps no log file: the script
// runner, whose log is its output (every INFO line on standard output in
// its own pattern), and the tools that show their warnings alone. Each line
// kept one line of printable text and lines thinned out, as
// setUpProgramLog's console. `showInfo` shows INFO and above, else WARN.
enum class ConsoleStream { kStandardOutput, kStandardError };
// The console, added to the root logger, is returned.
log4cplus::SharedAppenderPtr addProgramConsole(ConsoleStream stream, bool showInfo, const std::string& pattern);
// Writes now the counts the console's thinned bursts still owe, so that the
// line the program writes next is its last.
void settleProgramConsole();
// The log's last line: "PROGRAM: exit status N" and, when there are any,
// ": " and the words the user was told; at ERROR when the run `failed`,
// else at INFO. Without it the log ends with whatever a thread said last,
// which need not be why the run ended. The console setUpProgramLog makes
// leaves it out, as the program has said the same in its own words; the
// console addProgramConsole makes alone shows it.
void logExitStatus(const std::string& program, int status, const std::string& words, bool failed);

// One line of the program's own words, put together with << and written
// whole, with its newline, as the statement ends: `ConsoleLine() << "x: " <<
// n;`. The program's other threads and the log write to the same terminal
// or file, and a line written piece by piece can take one of theirs in its
// middle.
class ConsoleLine {
 public:
  explicit ConsoleLine(std::ostream& out = std::cout) : out_(out) {}
  ~ConsoleLine();
  ConsoleLine(const ConsoleLine&) = delete;
  ConsoleLine& operator=(const ConsoleLine&) = delete;

  template <class T>
  ConsoleLine& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  std::ostream& out_;
  std::ostringstream text_;
};

}  // namespace ks
