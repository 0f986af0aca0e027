#include "nvrshared/LineSplitter.h"

#include <cstring>
#include <utility>

namespace ks {

void LineSplitter::append(std::string_view piece) {
  // Lines already handed out go before the piece is added. Once next() has
  // handed out every whole line, what is left lies after the last '\n',
  // inside the last piece, so moving it costs no more than that piece did.
  if (lineStart_ > 0) {
    pending_.erase(0, lineStart_);
    scanned_ -= lineStart_;
    lineStart_ = 0;
  }
  pending_.append(piece);
}

std::optional<std::string> LineSplitter::next() {
  // Only what has not been searched yet: a long line comes in many pieces.
  const char* from = pending_.data() + scanned_;
  const std::size_t left = pending_.size() - scanned_;
  const auto* end = static_cast<const char*>(std::memchr(from, '\n', left));
  if (!end) {
    searched_ += left;
    scanned_ = pending_.size();
    return std::nullopt;
  }
  const auto at = static_cast<std::size_t>(end - pending_.data());
  searched_ += at + 1 - scanned_;
  std::string line = pending_.substr(lineStart_, at - lineStart_);
  lineStart_ = scanned_ = at + 1;
  return line;
}

std::string LineSplitter::rest() {
  std::string last = pending_.substr(lineStart_);
  pending_.clear();
  lineStart_ = scanned_ = 0;
  return last;
}

}  // namespace ks
