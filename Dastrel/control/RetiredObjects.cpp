#include "Dastrel/control/RetiredObjects.h"

#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "domainschema/schema/KeptPayloads.h"
#include "platform/base/LogSource.h"
#include "platform/msg/MemoryGoesBack.h"
#include "platform/msg/NextRound.h"

namespace ks {
namespace {

// What waits is deleted on the next round of the loop.
class RetiredBin {
 public:
  ~RetiredBin() { deleteAll(); }

  void add(std::shared_ptr<void> object) {
    // What goes with it is counted in lines of the client whose call let
    // it go, not of the program.
    objects_.emplace_back(win::currentLogSource(), std::move(object));
    nextRound_.ask();
  }

  void deleteAll() {
    while (!objects_.empty()) deleteRound(std::chrono::steady_clock::time_point::max());
  }

  // Deletes what waits until `end`, and has the next round go on with the
  // rest; all of it when no round can be asked for.
  void deleteRound(std::chrono::steady_clock::time_point end) {
    if (objects_.empty()) return;
    // An object's destructor may retire further objects: they go too.
    while (!objects_.empty()) {
      if (std::chrono::steady_clock::now() >= end && nextRound_.ask()) return;
      auto [source, first] = std::move(objects_.front());
      objects_.pop_front();
      const win::LogSource scope(source);
      first.reset();
    }
    // The buffers kept for pictures of the players that went are theirs
    // too: those still playing take new ones as they need them.
    letGoOfKeptPayloads();
    // A page that let go of much by its calls (a control reopened, a
    // console in the controls' place) released no object of its own.
    win::MemoryLetGo();
  }

  std::size_t size() const { return objects_.size(); }

 private:
  std::deque<std::pair<std::string, std::shared_ptr<void>>> objects_;
  win::NextRound nextRound_{[this] { deleteRound(std::chrono::steady_clock::now() + kRetiredRoundBudget); }};
};

RetiredBin& bin() {
  thread_local RetiredBin b;
  return b;
}

}  // namespace

void retireLater(std::shared_ptr<void> object) {
  if (object) bin().add(std::move(object));
}

void deleteRetiredNow() { bin().deleteAll(); }

std::size_t retiredCount() { return bin().size(); }

}  // namespace ks
