#include "kscore/base/AlikeLineThrottle.h"

#include <cctype>

namespace ks {

bool AlikeLineThrottle::admit(const Event& event, Clock::time_point now, std::string* note, std::vector<Late>* late) {
  std::string name;
  for (const char c : event.getMessage().substr(0, 120))
    if (!std::isdigit(static_cast<unsigned char>(c))) name += c;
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
