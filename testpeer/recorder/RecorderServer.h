// The demo recorder: the project's socket server listening for the pin
// "CxClient" with one shell per connection slot, the channels' clips, the
// AuthorizeKeys it issued, its event history, one timer that pushes
// events, runs the fault plan and serves the streams every 10 ms, and a
// pacer that sends each live sample at its own instant in between. Created, used and deleted
// on one apartment thread, which must run its message loop.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kscore/base/ExecutionModel.h"
#include "qcfloader/LoaderInterfaces.h"
#include "testpeer/recorder/RecorderConfig.h"
#include "testpeer/recorder/RecorderEvent.h"
#include "testpeer/recorder/Transcript.h"

namespace ks {
class Ldr_SocketServer;
class XmlShell;
}

namespace ks::peer {

class RecorderConnection;
class StreamPacer;

class RecorderServer final : public Ldr_SocketServerSite, public KsTimerCallback {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens at once; raises when the port cannot be had or the transcript
  // cannot be written. `clips` holds one entry per configured channel.
  RecorderServer(RecorderConfig config, std::vector<ChannelClips> clips);
  ~RecorderServer() override;

  int port() const { return port_; }
  // When it came up (FILETIME): its stored events are dated before this,
  // every event it pushes after.
  std::int64_t upAt() const { return upAt_; }
  const RecorderConfig& config() const { return config_; }
  // The clips of the channel named "1".."N", or null.
  const ChannelClips* clipsOf(const std::string& channel) const;
  Transcript& transcript() { return transcript_; }

  // A new AuthorizeKey from the system's random source; kept as valid.
  std::string issueKey();
  bool isIssuedKey(const std::string& key) const;
  int nextConnectionNumber() { return ++connections_; }

  const std::deque<RecorderEvent>& history() const { return history_; }
  // Adds an event to the history and tells every session.
  void addEvent(RecorderEvent event);

  // Ends the apartment's loop at the next tick; safe from a signal handler.
  static void requestStop();

  XmlShell& shellFor(const std::string& name) override;
  void onTimer(KsTimer& timer) override;

 private:
  // The next event of the schedule (each channel in turn has its device
  // information, a user-log entry and an alarm), numbered on from the last.
  RecorderEvent scheduledEvent(std::int64_t time);
  // Sends the live samples due by now and arms the pacer for the next one.
  void pace();
  void armPacer(Clock::time_point now);

  RecorderConfig config_;
  std::vector<ChannelClips> clips_;
  Transcript transcript_;
  std::vector<std::unique_ptr<XmlShell>> shells_;
  std::vector<std::unique_ptr<RecorderConnection>> slots_;
  std::unique_ptr<Ldr_SocketServer> server_;
  std::unique_ptr<KsTimer> timer_;
  std::unique_ptr<StreamPacer> pacer_;
  int port_ = 0;
  std::int64_t upAt_ = 0;
  int connections_ = 0;
  std::deque<std::string> keys_;
  std::deque<RecorderEvent> history_;
  int eventCount_ = 0;
  Clock::time_point nextEvent_;
};

}  // namespace ks::peer
