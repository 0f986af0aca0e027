// What the viewer tests share: the start-up script's service arrangement
// and status texts, requests sent to the service, and the pictures of the
// demo recorder read back from a window's pixels.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/display/Display.h"
#include "testpeer/clips/Clip.h"
#include "testpeer/clips/ClipPicture.h"

namespace ks {
class QcfLoaderCtrl;
class RerEvuverSvc;
}  // namespace ks

namespace ks::lvtest {

// The service "Nm1" with the shell "MainCtrl" on its endpoint "Ctrl0", and
// the player's English status texts.
void openViewerService(QcfLoaderCtrl& c);
// NMConversation records (or any body) sent through "MainCtrl".
void send(QcfLoaderCtrl& c, const std::string& body);
// A Recorder conversation for the recorder under test.
std::string recorderConv(const std::string& name, int port, const std::string& password = "p");

// Luma of the part of a window image at (x, y), w x h.
std::vector<std::uint8_t> lumaOf(const win::WindowImage& image, int x, int y, int w, int h);
// The channel and frame a demo-recorder picture shows in that part.
std::optional<peer::PictureDigits> digitsIn(win::HWND hwnd, int x, int y, int w, int h);
// 0x00RRGGBB of one pixel of the window, or ~0 when there is no window.
std::uint32_t pixelAt(win::HWND hwnd, int x, int y);
inline constexpr std::uint32_t kBlue = 0x0000FF;
inline constexpr std::uint32_t kRed = 0xFF0000;
// Adds an English resource text, as a start-up script's ResText does.
void defineText(const char* rid, const char* en);

}  // namespace ks::lvtest

namespace ks {
class MediaSampleRec;
class MediaSegmentRec;
class NVDriverOutputRec;
}  // namespace ks

namespace ks::lvtest {

// A channel of the demo recorder encoded in the test itself: the stream
// header and the samples it would send, for viewers fed without a network.
class ClipFeed {
 public:
  // `video` "h264", "jpeg" or "mpeg4"; `audio` empty or a recorder audio name.
  ClipFeed(int channel, const std::string& video, int width, int height, const std::string& audio = "");
  std::unique_ptr<MediaSegmentRec> header(int sind = 0) const;
  // Picture `index` of the loop (F 0 for key frames, else 1).
  std::unique_ptr<MediaSampleRec> picture(int index, int sind = 0) const;
  std::unique_ptr<MediaSampleRec> audioBlock(int index) const;
  int pictures() const;
  const peer::ChannelClips& clips() const { return clips_; }

 private:
  peer::ChannelClips clips_;
};

// A control sample with a Marker.
std::unique_ptr<MediaSampleRec> markerSample(const std::string& code);

// One output of the external stream "cam" carrying several streams, each a
// feed with its stream index: in the order given, their headers (when
// `from` is 0), then pictures `from` to `from + count - 1`, feed after feed.
std::unique_ptr<NVDriverOutputRec> driverOutput(const std::vector<std::pair<const ClipFeed*, int>>& streams, int from,
                                                int count);

}  // namespace ks::lvtest
