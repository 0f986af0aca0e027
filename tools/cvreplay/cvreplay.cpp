// cvreplay: runs the live view's computer-vision core on a raw clip the way
// a viewer thread runs it on live pictures, and prints what the core would
// send towards the recorder.
//
//   cvreplay --config FILE --input CLIP --size WxH [--format yuy2|rgb24]
//            [--fps N] [--overlays DIR] [--every N]
//
// Exit status: 0 done (and for --help), 2 a usage error naming the
// argument, 1 a failure (an unreadable or malformed file, a clip that ends
// inside a frame), with its reason on standard error.
#include <CLI/CLI.hpp>

#include <log4cplus/initializer.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "domainschema/RawVideoFormat.h"
#include "kscore/base/AssertionException.h"
#include "kscore/base/UConvContext.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "nvrshared/CommandLine.h"
#include "platform/files/PngFile.h"
#include "platform/imaging/ColorConvert.h"
#include "tools/common/ConsoleWarnings.h"
#include "tools/common/RecordFile.h"
#include "tools/cvreplay/ClipClock.h"

namespace {

using namespace ks;

// Sample times and the clip clock count 100-ns units: at 25 frames a second, one frame lasts
// 400000 of them.
constexpr std::int64_t kUnitsPerSecond = 10000000;
constexpr auto kProgressEvery = std::chrono::seconds(1);

const char* kDescription =
    "Runs the live view's computer-vision core on a raw clip exactly as a viewer thread runs it on\n"
    "live pictures, and prints every MediaFeedback record the core sends towards the recorder.\n\n"
    "FILE is a conversation stream (or a Conversation document) holding one DX_ConfigureCompVisionCore\n"
    "record (the core's switches Overlay, Capture, SmartSearch) and one DX_SetImageProcess record (the\n"
    "regions and their detectors). CLIP is raw frames of WxH pixels one after another, as\n"
    "'ffmpeg -f rawvideo -pix_fmt yuyv422' (--format yuy2) or '-pix_fmt rgb24' (--format rgb24) writes\n"
    "them.\n\n"
    "A raw clip does not carry its size: --size and --format are taken as given. A wrong size whose\n"
    "frame size divides the clip's length runs on without a word, on pictures that are garbage, and its\n"
    "records mean nothing; only a size that does not divide it ends in an error at the last frame.\n"
    "Check the size of a new clip first: with --overlays DIR --every 100 the pictures in DIR show\n"
    "whether the clip is read as it was recorded.\n\n"
    "The sample time of frame i is i/fps seconds, and the core's timers (the 3000 ms hold of a\n"
    "region's channel-control request) run on that clock, not the wall clock: a replay gives the same\n"
    "records however fast it runs. As on a viewer, a picture whose time equals the last one noted is\n"
    "not analysed again, so frame 0 (time 0) is not analysed.\n\n"
    "Standard output: the MediaFeedback records, one a line, as the conversation stream writes them.\n"
    "--overlays DIR writes the pictures with the core's overlays drawn in (when the configuration's\n"
    "Overlay is on) as DIR/frame-NNNNNN.png, every --every frames. Warnings, and a progress line on a\n"
    "long clip, go to standard error.\n\n"
    "The configuration format, with a working example of every detector and what each record sent\n"
    "means: cvcore/FORMAT.md in the source tree.";

// Writes each feedback record as one line of the conversation stream.
class StdoutSink final : public QcfComposerCallback {
 public:
  void write(const char* data, std::size_t n) override { std::fwrite(data, 1, n, stdout); }
  void flush() override { std::fflush(stdout); }
};

// The viewer's side of the core: its regions, its text converter and the
// road to the recorder, here standard output.
class ReplaySite final : public DxVr_ComputerVisionSite {
 public:
  explicit ReplaySite(std::unique_ptr<DX_SetImageProcessRec> regions)
      : regions_(std::move(regions)), converter_(newUConvContext("big5")), composer_(newQcfComposer(nullptr, &sink_)) {}

  UConvContext& textConverter() override { return *converter_; }
  // Takes the record over and composes it through sink_. The flush must come before the newline,
  // which goes straight to stdout and could otherwise land ahead of text the composer still holds.
  void sendFeedback(std::unique_ptr<MQ_MediaFeedbackRec> rec) override {
    rec->compose(*composer_);
    composer_->flush();
    std::fputc('\n', stdout);
    ++sent_;
  }
  // The site keeps ownership; the pointer is good only as long as the site lives.
  const DX_SetImageProcessRec* imageProcessConfig() override { return regions_.get(); }
  std::size_t sent() const { return sent_; }

 private:
  std::unique_ptr<DX_SetImageProcessRec> regions_;
  std::unique_ptr<UConvContext> converter_;
  // Declared before composer_, which holds its address, so that it is destroyed after it.
  StdoutSink sink_;
  std::unique_ptr<QcfComposer> composer_;
  std::size_t sent_ = 0;
};

// run() divides by `fps` and `every` and sizes its buffers from the sides without checking them;
// main lets only positive values through. An empty `overlays` means no pictures are written.
struct Options {
  std::string config, input, overlays;
  int width = 0, height = 0;
  bool rgb = false;
  int fps = 25;
  int every = 1;
};

// Both pointers are set in a Configuration that readConfiguration returns.
struct Configuration {
  std::unique_ptr<DX_ConfigureCompVisionCoreRec> core;
  std::unique_ptr<DX_SetImageProcessRec> regions;
};

// Accepts the two records in either order but wants exactly one of each. Other tags already fail
// in readRecordFile, so a record that is not the switches must be the regions.
Configuration readConfiguration(const std::string& path) {
  auto records = tools::readRecordFile(path, {{"DX_ConfigureCompVisionCore", &DX_ConfigureCompVisionCoreRec_Impl::getSchema},
                                              {"DX_SetImageProcess", &DX_SetImageProcessRec_Impl::getSchema}});
  Configuration c;
  for (auto& rec : records) {
    const bool switches = rec->tag() == "DX_ConfigureCompVisionCore";
    // Looks at the slot this record would fill, before the move, so a second record is refused and
    // does not silently replace the first.
    if (switches ? c.core != nullptr : c.regions != nullptr)
      throw std::runtime_error(path + ": more than one <" + rec->tag() + "> record");
    if (switches)
      c.core = xtagHandlerCast<DX_ConfigureCompVisionCoreRec>(std::move(rec));
    else
      c.regions = xtagHandlerCast<DX_SetImageProcessRec>(std::move(rec));
  }
  if (!c.core) throw std::runtime_error(path + ": no <DX_ConfigureCompVisionCore> record");
  if (!c.regions) throw std::runtime_error(path + ": no <DX_SetImageProcess> record");
  return c;
}

// Expects the frame after the core has worked on it, in the clip's own layout, and throws when the
// picture cannot be written.
void writeOverlay(const Options& o, const std::vector<std::uint8_t>& frame, std::size_t index) {
  win::RgbPicture picture{o.width, o.height, std::vector<std::uint8_t>(static_cast<std::size_t>(o.width) * o.height * 3)};
  if (o.rgb) {
    picture.rgb = frame;
  } else {
    // The steps are bytes a row: a 320-pixel row is 640 bytes of YUY2 in and 960 bytes out.
    ipp::ippiYCbCr422ToBGR_8u_C2C3R(frame.data(), 2 * o.width, picture.rgb.data(), 3 * o.width, {o.width, o.height});
    // The conversion leaves blue first, while the PNG writer expects red first, so the outer bytes
    // of each pixel change places.
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3) std::swap(picture.rgb[i], picture.rgb[i + 2]);
  }
  char name[32];
  // Padding makes the names sort in frame order: frame 100 becomes frame-000100.png. Even a
  // 20-digit index fits the 32 bytes.
  std::snprintf(name, sizeof name, "frame-%06zu.png", index);
  const std::string path = (std::filesystem::path(o.overlays) / name).string();
  std::string error;
  if (!win::writePng(path, picture, error)) throw std::runtime_error("cannot write " + path + ": " + error);
}

// Sets up the core once, then feeds it the clip frame by frame; records are printed from inside
// the core's calls, through the site. Failures are thrown to main, and records printed by then
// stay printed.
int run(const Options& o) {
  Configuration config = readConfiguration(o.config);
  std::ifstream clip(o.input, std::ios::binary);
  if (!clip) throw std::runtime_error("cannot open " + o.input);
  if (!o.overlays.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.overlays, ec);
    if (ec) throw std::runtime_error("cannot make " + o.overlays + ": " + ec.message());
  }
  const int pixelBytes = o.rgb ? 3 : 2;
  // A 320x240 frame is 153600 bytes in YUY2 and 230400 in RGB.
  const std::size_t frameBytes = static_cast<std::size_t>(o.width) * o.height * pixelBytes;
  std::error_code sizeError;
  const auto clipBytes = std::filesystem::file_size(o.input, sizeError);
  // Used for the progress line alone; the loop ends on what it reads. A size that cannot be had
  // gives 0, and the total is then left out.
  const std::size_t frames = sizeError ? 0 : static_cast<std::size_t>(clipBytes / frameBytes);

  // The clock outlives the core, whose timers it keeps.
  tools::ClipClock clock;
  // Declared before the core, which is given a reference to it, so the core is destroyed first.
  ReplaySite site(std::move(config.regions));
  auto core = createComputerVisionCore(site, [&clock] { return clock.newTimer(); });
  // Switches, regions and picture format are all handed over before the loop, so the first frame
  // meets a core that is set up.
  core->setConfiguration(std::move(config.core));
  core->requestReinit();
  auto format = newRawVideoRec();
  format->Format = ks::rawVideoFormatText(o.rgb ? ks::RawVideoFormat::kRGB888 : ks::RawVideoFormat::kYUY2);
  format->Width = o.width;
  format->Height = o.height;
  core->setVideoFormat(*format);

  std::vector<std::uint8_t> frame(frameBytes);
  auto sample = newMediaSampleRec();
  auto lastProgress = std::chrono::steady_clock::now();
  bool progressShown = false;
  std::size_t index = 0;
  for (;; ++index) {
    clip.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frameBytes));
    // A clip of whole frames ends with a read of 0 bytes, and so does an empty one, which counts
    // as done with 0 frames. With 153600-byte frames, a clip of 400000 bytes gives two frames and
    // then fails inside frame 2 with 92800 bytes.
    const auto got = static_cast<std::size_t>(clip.gcount());
    if (got == 0) break;
    if (got < frameBytes)
      throw std::runtime_error(o.input + " ends inside frame " + std::to_string(index) + " (" + std::to_string(got) +
                               " of " + std::to_string(frameBytes) + " bytes); that frame is not analysed");
    // Worked out from the index, not by adding a rounded step, so the error does not grow: at 30
    // frames a second, frame 1 is at 333333 and frame 3 at exactly 1000000.
    const std::int64_t time = static_cast<std::int64_t>(index) * kUnitsPerSecond / o.fps;
    // Timers due by this frame fire before it is analysed. At 25 frames a second, a 3000 ms timer
    // started during frame 10 falls due at 34000000, the time of frame 85, and fires just ahead of
    // that frame.
    clock.advanceTo(time);
    sample->T = time;
    // Must come before processFrame, since the core decides by the noted time whether the picture
    // is new. The one sample record is reused for every frame.
    core->noteSampleTime(*sample);
    core->processFrame(frame.data(), o.width * pixelBytes,
                       static_cast<int>(o.rgb ? DxVr_Layout::kRgb888 : DxVr_Layout::kYuy2));
    // Comes after processFrame because the overlays are drawn into `frame` itself, which the next
    // read overwrites. With --every 100 this writes frames 0, 100, 200 and so on.
    if (!o.overlays.empty() && index % static_cast<std::size_t>(o.every) == 0) writeOverlay(o, frame, index);
    const auto now = std::chrono::steady_clock::now();
    // Wall-clock time steers only the progress line; it has no part in the records.
    if (now - lastProgress >= kProgressEvery) {
      lastProgress = now;
      progressShown = true;
      std::cerr << "cvreplay: frame " << index + 1;
      if (frames) std::cerr << " of " << frames;
      std::cerr << ", " << site.sent() << " records" << std::endl;
    }
  }
  // The loop breaks before counting up, so `index` is the number of frames read here, while inside
  // the loop that is `index` + 1. Short runs that showed no progress stay quiet.
  if (progressShown) std::cerr << "cvreplay: " << index << " frames, " << site.sent() << " records" << std::endl;
  return 0;
}

// "WxH" with both sides at least 1.
std::string parseSize(const std::string& text, Options& o) {
  // Returns an empty string for a good size, else the reason. Text without an 'x', text with no
  // number and numbers too big for int all end in the one catch below.
  const std::size_t x = text.find('x');
  try {
    std::size_t used = 0;
    if (x == std::string::npos) throw std::invalid_argument("");
    o.width = std::stoi(text.substr(0, x), &used);
    // stoi stops quietly at the first character that is not part of the number, so the count it
    // used is compared with the length: "320x240p" uses 3 of the 4 characters after the 'x' and is
    // refused.
    if (used != x) throw std::invalid_argument("");
    const std::string h = text.substr(x + 1);
    o.height = std::stoi(h, &used);
    if (used != h.size()) throw std::invalid_argument("");
  } catch (const std::exception&) {
    return "expected WxH, e.g. 320x240";
  }
  // Negative numbers get through stoi and are caught here. At the upper limit an RGB frame is
  // 805306368 bytes, which still fits an int.
  if (o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384) return "sides from 1 to 16384";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first and live to the end of main: logging needs it from the next line on.
  log4cplus::Initializer initializer;
  tools::logWarningsToStderr();

  CLI::App app{kDescription, "cvreplay"};
  Options o;
  std::string size, format = "yuy2";
  app.add_option("--config", o.config, "the core's switches and the regions (FILE)")->required();
  app.add_option("--input", o.input, "the raw clip (CLIP)")->required();
  app.add_option("--size", size, "picture size WxH of the clip")->required();
  app.add_option("--format", format, "pixel layout of the clip: yuy2 (default) or rgb24")
      ->check(CLI::IsMember({"yuy2", "rgb24"}));
  app.add_option("--fps", o.fps, "frames a second of the clip (default 25)")->check(CLI::Range(1, 1000));
  app.add_option("--overlays", o.overlays, "write the overlaid pictures as PNG into DIR");
  app.add_option("--every", o.every, "with --overlays, every Nth frame (default 1)")->check(CLI::Range(1, 1 << 30));
  // A status here means the command line has already settled the outcome, so the program ends with
  // it; otherwise the options are filled in.
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  if (const std::string why = parseSize(size, o); !why.empty())
    return ks::reportUsageError("cvreplay", "--size: " + why + ": " + size);
  o.rgb = format == "rgb24";
  // YUY2 packs two pixels into four bytes with shared colour, so a width of 321 has no whole
  // number of pairs; rgb24 takes it.
  if (!o.rgb && o.width % 2) return ks::reportUsageError("cvreplay", "--size: a yuy2 picture is an even number of pixels wide");
  try {
    return run(o);
  } catch (const std::exception& e) {
    // Pushes out the records printed so far, so that they come before the reason when both streams
    // go to the same place.
    std::fflush(stdout);
    std::cerr << "cvreplay: " << e.what() << '\n';
  } catch (const AssertionException& e) {
    // Same order as above; this exception's text is taken from info().
    std::fflush(stdout);
    std::cerr << "cvreplay: " << e.info().text << '\n';
  }
  return 1;
}
