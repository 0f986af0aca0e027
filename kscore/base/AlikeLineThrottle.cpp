#include "kscore/base/AlikeLineThrottle.h"

#include <cctype>
#include <string_view>

namespace ks {
namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A line's words without its numbers, decimal or hex ("0x7f3a2c10", an
// object's address, differs for every object a line names).
std::string kindOf(const std::string& message) {
  const std::string_view text = std::string_view(message).substr(0, 120);
  std::string kind;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '0' && i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        isHexDigit(text[i + 2])) {
      for (i += 2; i < text.size() && isHexDigit(text[i]);) ++i;
    } else if (isDigit(text[i])) {
      ++i;
    } else {
      kind += text[i++];
    }
  }
  return kind;
}

}  // namespace

bool AlikeLineThrottle::admit(const Event& event, Clock::time_point now, std::string* note, std::vector<Late>* late) {
  const std::string name = kindOf(event.getMessage());
  if (kinds_.size() >= kKindsFollowed && !kinds_.count(name)) {
    takeEnded(now, true, late);
    kinds_.clear();
  }
  Kind& kind = kinds_.try_emplace(name, perSecond_).first->second;
  if (kind.throttle.admit(note, now)) return true;
  kind.lastLeftOut = event;
  // Written late, maybe on another thread: what a pattern shows of the
  // thread that logged it (its name, its diagnostic contexts) is taken now.
  kind.lastLeftOut.gatherThreadSpecificData();
  return false;
}

void AlikeLineThrottle::takeEnded(Clock::time_point now, bool all, std::vector<Late>* late) {
  for (auto& [name, kind] : kinds_) {
    const std::uint64_t leftOut = all ? kind.throttle.takeLeftOut() : kind.throttle.takeEnded(now);
    // The last line left out is written itself and tells of the others.
    if (leftOut != 0) late->push_back({kind.lastLeftOut, LogThrottle::note(leftOut - 1)});
  }
}

}  // namespace ks
