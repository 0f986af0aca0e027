// Lines of input that arrives in pieces (a pipe, a terminal, a file read a
// block at a time): a line is handed out once its '\n' has come, without
// it; what follows the last '\n' waits for the next piece. Every byte is
// searched for the end of its line once, however the line is split, so a
// line of any length costs what its length does. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks {

class LineSplitter {
 public:
  void append(std::string_view piece);
  // The next whole line, or nothing until a piece ends one.
  std::optional<std::string> next();
  // Once the input has ended and next() has handed out every whole line:
  // the last line when no '\n' ended it, else empty. The splitter starts
  // afresh.
  std::string rest();

  // Bytes searched for the end of a line so far: the work the lines took.
  std::uint64_t searched() const { return searched_; }

 private:
  std::string pending_;
  std::size_t lineStart_ = 0;  // where the next line begins in pending_
  std::size_t scanned_ = 0;    // pending_ up to here holds no '\n' past lineStart_
  std::uint64_t searched_ = 0;
};

}  // namespace ks
