/*
 * Drives a viewer from script text and checks what it shows by reading back window pixels. One
 * half builds loader-language requests and sends them through the shell "MainCtrl", so
 * openViewerService has to run before send. Window checks take a fresh snapshot for each call and
 * reduce it to one pixel or to luma from which the picture's digits are read. The other half
 * replaces the recorder: a ClipFeed encodes a short clip once and then hands out new header and
 * sample records from it, which driverOutput can bundle for several streams.
 */
#include "rerevuver/tests/ViewerTestSupport.h"

#include "domainschema/MediaSampleKind.h"
#include "qcfloader/resources/ResManager.h"
#include "rerevuver/tests/LiveViewTestSupport.h"

namespace ks::lvtest {

// The order matters: the shell connects to "Nm1" by name, so the service is created before it. The
// texts come first and are thus defined before a viewer can ask for them.
void openViewerService(QcfLoaderCtrl& c) {
  exec(c, R"xml(<ResGroup Prefix="Player.">
               <ResText Rid="VErr:VideoLoss" En="VIDEO LOSS"/>
               <ResText Rid="VErr:Disabled" En="CHANNEL DISABLED"/>
               <ResText Rid="NS:Requesting" En="REQUESTING VIDEO..."/>
               <ResText Rid="NS:ConnectionError" En="CONNECTION ERROR (TRYING...)"/>
               <ResText Rid="NS:Connected" En="CONNECTED"/>
               <ResText Rid="NS:Disconnected" En="CONNECTION RETRYING..."/>
               <ResText Rid="NS:NotAvailable" En="CHANNEL NOT AVAILABLE"/>
             </ResGroup>
             <CreateService Name="Nm1" Class="RerEvuver"/>
             <OpenShell Name="MainCtrl"><QcfConnectionConfig/><Connect Service="Nm1" Endpoint="Ctrl0"/></OpenShell>)xml");
}

// The body is pasted in as it is, without escaping, so it must be well-formed markup.
void send(QcfLoaderCtrl& c, const std::string& body) { exec(c, "<Sendto Shell=\"MainCtrl\">" + body + "</Sendto>"); }

// Name and password go into attributes unescaped and must not contain quotes or markup characters.
std::string recorderConv(const std::string& name, int port, const std::string& password) {
  return "<NMConversation Name=\"" + name + "\" Type=\"Open\" Class=\"Recorder\"><Recorder Address=\"127.0.0.1\" Port=\"" +
         std::to_string(port) + "\" UserName=\"" + kUser + "\" Password=\"" + password + "\"/></NMConversation>";
}

std::vector<std::uint8_t> lumaOf(const win::WindowImage& image, int x, int y, int w, int h) {
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(w) * h);
  for (int r = 0; r < h; ++r)
    for (int col = 0; col < w; ++col) {
      const int ix = x + col, iy = y + r;
      std::uint32_t p = 0;
      // Pixels outside the image count as black, so a part that hangs over the window's edge still
      // yields w x h values.
      if (ix >= 0 && iy >= 0 && ix < image.width && iy < image.height)
        p = image.pixels[static_cast<std::size_t>(iy) * image.width + ix];
      const unsigned red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
      // Integer luma: the weights add up to 256, so the shift brings the sum back to 0 to 255.
      // White gives 255 * 256 >> 8 = 255, pure red 77 * 255 >> 8 = 76.
      luma[static_cast<std::size_t>(r) * w + col] = static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
    }
  return luma;
}

std::optional<peer::PictureDigits> digitsIn(win::HWND hwnd, int x, int y, int w, int h) {
  win::WindowImage image;
  if (!win::SnapshotWindow(hwnd, &image)) return std::nullopt;
  const std::vector<std::uint8_t> luma = lumaOf(image, x, y, w, h);
  // The luma rows are packed without padding, so the width is also passed as the stride.
  return peer::readPictureDigits(luma.data(), w, h, w);
}

std::uint32_t pixelAt(win::HWND hwnd, int x, int y) {
  win::WindowImage image;
  // ~0u has its top byte set and so cannot be mistaken for a 0x00RRGGBB colour. A point beyond the
  // right or bottom edge gives it too; x and y must not be negative.
  if (!win::SnapshotWindow(hwnd, &image) || x >= image.width || y >= image.height) return ~0u;
  return image.pixels[static_cast<std::size_t>(y) * image.width + x];
}

void defineText(const char* rid, const char* en) {
  std::unique_ptr<ResTextRec> rec = newResTextRec();
  rec->Rid = rid;
  rec->En = en;
  resManager().addResText(std::move(rec));
}

}  // namespace ks::lvtest

#include "domainschema/MediaRecords.gen.h"
#include "domainschema/VideoDriver.gen.h"

namespace ks::lvtest {

// All encoding happens here, so the records made later only copy from the stored clips.
ClipFeed::ClipFeed(int channel, const std::string& video, int width, int height, const std::string& audio) {
  peer::ChannelSpec spec;
  spec.number = channel;
  spec.video = video;
  spec.width = width;
  spec.height = height;
  spec.fps = 10;
  spec.audio = audio;
  spec.clipSeconds = 1;
  spec.bitrateKbps = 800;
  clips_ = peer::makeChannelClips(spec);
}

std::unique_ptr<MediaSegmentRec> ClipFeed::header(int sind) const {
  const peer::VideoClip& video = clips_.video;
  std::unique_ptr<MediaSegmentRec> seg = newMediaSegmentRec();
  seg->Id = "feed";
  seg->Codec = video.codec;
  seg->Sind = sind;
  std::unique_ptr<VideoInfoRec> info = newVideoInfoRec();
  info->Width = video.width;
  info->Height = video.height;
  info->Compression = video.compression;
  seg->VideoInfo.reset(std::move(info));
  // The codec header record is added only when the clip has header bytes; a reader must expect it
  // to be absent.
  if (!video.header.empty()) {
    std::unique_ptr<VideoHeaderRec> vh = newVideoHeaderRec();
    vh->body = video.header;
    seg->VideoHeader.reset(std::move(vh));
  }
  if (clips_.audio) {
    const peer::AudioClip& a = *clips_.audio;
    std::unique_ptr<WaveFormatExRec> wave = newWaveFormatExRec();
    wave->Format = a.format;
    wave->NumChannel = a.channels;
    wave->SamplesPerSec = a.sampleRate;
    wave->BitsPerSample = a.bitsPerSample;
    wave->BlockAlign = a.blockAlign;
    wave->AvgBytesPerSec = a.avgBytesPerSec;
    seg->WaveFormatEx.reset(std::move(wave));
  }
  return seg;
}

// The index wraps over the clip but T does not: with 10 frames, index 12 gives the bytes of frame
// 2 with T 12, so time keeps rising while the pictures repeat. The index must not be negative.
std::unique_ptr<MediaSampleRec> ClipFeed::picture(int index, int sind) const {
  const peer::ClipSample& s = clips_.video.frames[static_cast<std::size_t>(index) % clips_.video.frames.size()];
  std::unique_ptr<MediaSampleRec> ms = newMediaSampleRec();
  ms->T = index;
  ms->F = s.key ? 0 : 1;
  ms->Sind = sind;
  ms->body.assign(s.bytes);
  return ms;
}

// Only for a feed made with audio: the optional clip is used without a check. Blocks wrap as
// pictures do, and the stream index keeps its default.
std::unique_ptr<MediaSampleRec> ClipFeed::audioBlock(int index) const {
  const peer::ClipSample& s = clips_.audio->blocks[static_cast<std::size_t>(index) % clips_.audio->blocks.size()];
  std::unique_ptr<MediaSampleRec> ms = newMediaSampleRec();
  ms->T = index;
  ms->F = kAudioSample;
  ms->body.assign(s.bytes);
  return ms;
}

int ClipFeed::pictures() const { return static_cast<int>(clips_.video.frames.size()); }

std::unique_ptr<MediaSampleRec> markerSample(const std::string& code) {
  std::unique_ptr<MediaSampleRec> ms = newMediaSampleRec();
  ms->F = kControlSample;
  std::unique_ptr<MR_MarkerRec> marker = newMR_MarkerRec();
  marker->Tag = 5;
  marker->Code = code;
  ms->Marker.reset(std::move(marker));
  return ms;
}

// Samples are interleaved by picture index: for feeds a and b with `from` 0 and `count` 2 the
// order is header a, header b, a0, b0, a1, b1. A later call with `from` 2 carries no headers, so
// it only makes sense after the first. The feeds are used only during the call.
std::unique_ptr<NVDriverOutputRec> driverOutput(const std::vector<std::pair<const ClipFeed*, int>>& streams, int from,
                                                int count) {
  std::unique_ptr<NVDriverOutputRec> out = newNVDriverOutputRec();
  out->Name = "cam";
  if (from == 0)
    for (const auto& [feed, sind] : streams) out->Body->MediaSegment(feed->header(sind));
  for (int i = from; i < from + count; ++i)
    for (const auto& [feed, sind] : streams) out->Body->MediaSample(feed->picture(i, sind));
  return out;
}

}  // namespace ks::lvtest
