// Text that came from a peer, as a log line or a console may show it. Any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ks {

// How much of one peer text a line shows: a rejection reason or a name is
// far shorter; a megabyte of it would only bury the log.
inline constexpr std::size_t kLogTextLimit = 256;

// Control characters and the backslash escaped ("\n", "\x1b", "\\"), so a
// value cannot forge a line or a terminal sequence; past `limit` bytes of
// the text the rest is cut and counted ("... [1048320 more bytes]"), the
// cut falling between characters of UTF-8.
std::string logSafe(std::string_view text, std::size_t limit = kLogTextLimit);

// `text` cut as logSafe cuts it, between characters of UTF-8, nothing
// escaped: for a text escaped later with the line it goes into (a
// record's log form).
std::string cutText(std::string_view text, std::size_t limit = kLogTextLimit);

// The last guard of a program's console and log file: a whole log message
// with its control characters escaped as logSafe does, the backslash left
// as it is (a text already escaped stays readable), nothing cut.
std::string consoleSafe(std::string_view line);

// The bytes consoleSafe makes of `line`, counted without making them: what
// a log charges a line against its bytes a second.
std::size_t printableWidth(std::string_view line);

// The most bytes a line of a log or a console takes, its newline included,
// whatever a call site put in it: a reader's tools and the rolling log's
// files hold lines far longer than any the program means to write, and a
// page's megabyte shows as what it is without burying the log.
inline constexpr std::size_t kLogLineLimit = 64 * 1024 - 1;

// A line a layout made, as that guard writes it: kept one line of printable
// text, its final newline kept, and past `limit` bytes its middle cut and
// counted ("... [1437000 bytes cut] ..."), so that the words after a long
// text (the end of the sentence, a count of lines left out) still show.
std::string printableLine(std::string_view formatted, std::size_t limit = kLogLineLimit);
// Whether printableLine would leave `formatted` as it is: most lines, which
// a layout then writes without a copy.
bool printableAsIs(std::string_view formatted, std::size_t limit = kLogLineLimit);
// `text` cut as printableLine cuts, nothing escaped: for a log that keeps
// its messages as they are (a file of records) or a line kept to be
// written later.
std::string shortened(std::string_view text, std::size_t limit);

// How many leading bytes of a binary body a line shows: enough to tell one
// codec header or picture from another.
inline constexpr std::size_t kLogBinaryPrefix = 16;

// A binary body as a line shows it: its size and a short hex prefix
// ("[1234 bytes: 0000000167640028...]"); the bytes themselves never reach a
// terminal.
std::string logBinary(const void* data, std::size_t length, std::size_t prefix = kLogBinaryPrefix);

}  // namespace ks
