// A hostile answer given on one live stream (see HostileAnswer.h): from a
// set time after the stream started it shapes the stream's headers and
// sample bodies, writes the raw elements no honest recorder would, floods,
// or stalls the connection. Owned by the stream's media session; used on
// the recorder's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "testpeer/recorder/HostileAnswer.h"
#include "testpeer/recorder/RawFeed.h"

namespace ks {
class MediaQueryProtocol;
class MediaSampleRec;
class MediaSegmentRec;
class XmlShell;
}  // namespace ks

namespace ks::peer {

class HostileMedia {
 public:
  using Clock = std::chrono::steady_clock;
  using HeaderMaker = std::function<std::unique_ptr<MediaSegmentRec>()>;

  // The answer starts at `due`; `connection` numbers the log lines.
  HostileMedia(HostileAnswer answer, Clock::time_point due, int connection);

  // Whether the answer's own header takes the place of the stream's first,
  // for a stream started at `streamStart`: an answer due at once that
  // shapes headers, so that a client never sees an honest one before it.
  bool shapesFirstHeader(Clock::time_point streamStart) const;
  // Before the stream's own samples of a tick: sends what the answer sends
  // by itself (headers, raw elements). False while the stream must send
  // nothing else: an element is on its way, or the connection stalls.
  bool tick(Clock::time_point now, XmlShell& shell, MediaQueryProtocol& sender, const HeaderMaker& header);
  // Whether the stream sends its samples as fast as the connection takes
  // them rather than at the frame rate.
  bool flooding() const { return started_ && answer_ == HostileAnswer::kSampleFlood; }
  // A video sample about to go out, reshaped as the answer wants it.
  void shapeSample(MediaSampleRec& sample);

 private:
  void start(Clock::time_point now, XmlShell& shell, MediaQueryProtocol& sender, const HeaderMaker& header);
  void sendHeader(MediaQueryProtocol& sender, const HeaderMaker& header);

  const HostileAnswer answer_;
  const Clock::time_point due_;
  const int connection_;
  bool started_ = false;
  bool stalled_ = false;
  std::optional<RawFeed> feed_;
  Clock::time_point nextHeader_{};
  std::uint64_t headers_ = 0;
  std::uint64_t samples_ = 0;
};

}  // namespace ks::peer
