// What a logged-in connection does: a control session or a media session,
// chosen by the login. Owned by its connection slot; used on the recorder's
// thread. A session registers its protocol with the slot's shell and takes
// it off when it ends.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace ks {
class XmlShell;
}

namespace ks::peer {

class RecorderServer;
struct RecorderEvent;

class RecorderSession {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~RecorderSession() = default;
  // Called about every 10 ms: sends what is due.
  virtual void tick(Clock::time_point now) = 0;
  // Between ticks, at the instants nextDue gave: sends the live samples due
  // by `now`, and nothing else.
  virtual void pace(Clock::time_point /*now*/) {}
  // When the next live sample is due; none when nothing is streamed.
  virtual std::optional<Clock::time_point> nextDue() const { return std::nullopt; }
  // A new event of the recorder's history.
  virtual void onEvent(const RecorderEvent& /*event*/) {}
  // From now on nothing is sent (the silent fault).
  void silence() { silent_ = true; }

 protected:
  bool silent_ = false;
};

// `connection` numbers the connection in the transcript and the log.
std::unique_ptr<RecorderSession> newControlSession(RecorderServer& server, XmlShell& shell, int connection);
std::unique_ptr<RecorderSession> newMediaSession(RecorderServer& server, XmlShell& shell, int connection);

}  // namespace ks::peer
