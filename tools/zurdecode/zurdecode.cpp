// zurdecode: decodes a stream of media records (MediaSegment headers and MS
// samples, as a recorder sends them) with the player's decoders and writes
// the pictures raw or as PNG files.
//
//   zurdecode [--codec NAME] [--frame [--rgb]] [--raw FILE | --png DIR] FILE
//
// Every header starts a new decoder, chosen by its Codec (or by --codec) the
// way the live view chooses one. The stream decoder is used unless --frame
// asks for the frame decoder (YUY2 pictures, or B, G, R with --rgb).
// Headers and warnings go to standard error, with a progress line on long
// inputs, and the warnings of lines alike thinned out and counted; --raw -
// writes the pictures to standard output. The summary counts as codec
// errors the picture samples a decoder gave no picture for and the headers
// of a codec no decoder has, and says how many pictures were written when
// an output failed on the way. Files are written for the user alone: a link
// or a fifo at a picture's name is replaced, and a --raw file that is one
// is refused.
//
// Exits 0 when every header's samples gave pictures; 1 when a codec has no
// decoder, a header's samples gave no picture, the input cannot be opened
// (a folder among them), the file is not media records or ends inside one
// (with the byte at which reading stopped) or an output cannot be written,
// saying which on standard error; 2 for a command line it does not take.
#include <log4cplus/initializer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "domainschema/MediaSampleKind.h"
#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaRecordStream.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/create/FallbackStreams.h"
#include "platform/files/PngFile.h"
#include "platform/files/PrivateFile.h"
#include "platform/imaging/ColorConvert.h"
#include "nvrshared/CommandLine.h"
#include "tools/common/ConsoleWarnings.h"
#include "tools/common/MediaRecordsHelp.h"

namespace ks::zurdecode {
namespace {

struct Options {
  std::string codec;
  bool frame = false;
  bool rgb = false;
  std::string raw;
  std::string png;
  std::string input;
};

// Why pictures cannot go into `dir`, or nothing when they can.
std::optional<std::string> unwritableFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

// Where pictures go, whichever decoder made them. An output that cannot be
// written is said once: the outputs it names are checked before the first
// picture, and one that fails later is given up.
class PictureWriter {
 public:
  explicit PictureWriter(const Options& o) : pngAsked_(!o.png.empty()), pngDir_(o.png) {
    if (o.raw == "-") {
      raw_ = stdout;
    } else if (!o.raw.empty()) {
      std::string why;
      raw_ = win::openPrivateStream(o.raw, why);
      if (!raw_) std::cerr << "zurdecode: cannot write " << o.raw << ": " << why << '\n';
    }
    if (!pngDir_.empty()) {
      if (const std::optional<std::string> why = unwritableFolder(pngDir_)) {
        std::cerr << "zurdecode: cannot write pictures in " << pngDir_ << ": " << *why << '\n';
        pngDir_.clear();
      }
    }
  }
  ~PictureWriter() {
    if (raw_ && raw_ != stdout) std::fclose(raw_);
  }
  // Before the first picture: every output asked for can be written.
  bool ok(const Options& o) const { return (o.raw.empty() || raw_) && (o.png.empty() || !pngDir_.empty()); }

  // One picture of the given layout.
  void write(const std::string& format, int w, int h, const std::uint8_t* data, std::size_t size, int stride) {
    ++pictures;
    bool kept = true;
    if (raw_ && std::fwrite(data, 1, size, raw_) != size) {
      if (!failed) std::cerr << "zurdecode: cannot write the pictures: " << std::strerror(errno) << '\n';
      failed = true;
      kept = false;
    }
    if (pngDir_.empty()) {
      if (!pngAsked_) written += kept;
      return;
    }
    std::vector<std::uint8_t> bgr;
    const std::uint8_t* pixels = data;
    int pixelStride = stride;
    const ks::RawVideoFormat layout = ks::rawVideoFormatOf(format);
    if (layout == ks::RawVideoFormat::kYV12 || layout == ks::RawVideoFormat::kYUY2) {
      bgr.resize(static_cast<std::size_t>(w) * 3 * h);
      if (layout == ks::RawVideoFormat::kYV12) {
        const std::size_t luma = static_cast<std::size_t>(w) * h;
        const std::uint8_t* planes[3] = {data, data + luma + luma / 4, data + luma};
        const int steps[3] = {w, w / 2, w / 2};
        ipp::ippiYUV420ToBGR_8u_P3C3R(planes, steps, bgr.data(), w * 3, {w, h});
      } else {
        ipp::ippiYCbCr422ToBGR_8u_C2C3R(data, stride, bgr.data(), w * 3, {w, h});
      }
      pixels = bgr.data();
      pixelStride = w * 3;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/picture-%05d.png", pictures);
    std::string error;
    if (!win::writeBgrPng(pngDir_ + name, pixels, w, h, pixelStride, error)) {
      std::cerr << "zurdecode: cannot write " << pngDir_ + name << ": " << error << '\n';
      failed = true;
      pngDir_.clear();
      return;
    }
    written += kept;
  }

  // The pictures the decoders gave, and those of them that every output
  // asked for took: fewer only once an output failed.
  int pictures = 0;
  int written = 0;
  bool failed = false;

 private:
  bool pngAsked_;
  std::FILE* raw_ = nullptr;
  std::string pngDir_;  // emptied once pictures cannot go there
};

void describe(const MediaSegmentRec& seg) {
  std::cerr << "segment: Codec=" << seg.Codec;
  if (seg.RawVideo) std::cerr << " Format=" << seg.RawVideo->Format << ' ' << seg.RawVideo->Width << 'x' << seg.RawVideo->Height;
  std::cerr << '\n';
}

// The stream decoder's sink.
class StreamSink : public MediaStreamConfig, public MediaStreamDecoderSite {
 public:
  explicit StreamSink(PictureWriter& out) : out_(out) {}
  void outputSegment(std::unique_ptr<MediaSegmentRec> seg) override {
    describe(*seg);
    if (seg->Codec == "NS:CodecError") ++codecErrors;
    segment_ = std::move(seg);
  }
  void outputSample(std::unique_ptr<MediaSampleRec> s) override {
    if (!isPictureSample(s->F) || !segment_ || !segment_->RawVideo) return;
    const RawVideoRec& rv = *segment_->RawVideo;
    const int stride = rawVideoFormatOf(rv.Format) == RawVideoFormat::kYV12 ? rv.Width : rv.Width * 3;
    out_.write(rv.Format, rv.Width, rv.Height, bodyBytes(s->body), bodySize(s->body), stride);
  }
  void endOfRun() override {}
  void discardSample(std::unique_ptr<XtagHandler>) override {}
  void pictureDecoded(std::int32_t) override {}

  int codecErrors = 0;

 private:
  PictureWriter& out_;
  std::unique_ptr<MediaSegmentRec> segment_;
};

// The frame decoder's site: a buffer of the announced size and layout.
class FrameSite : public MatrixDecoderSite {
 public:
  FrameSite(PictureWriter& out, bool rgb) : out_(out), rgb_(rgb) {}
  void attach(MatrixDecoder* decoder) { decoder_ = decoder; }
  void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> seg) override {
    describe(*seg);
    if (seg->Codec == "NS:CodecError") ++codecErrors;
    segment_ = std::move(seg);
    buffer_.clear();
    if (!segment_->RawVideo || !decoder_) return;
    const RawVideoRec& rv = *segment_->RawVideo;
    stride_ = rv.Width * (rawVideoFormatOf(rv.Format) == RawVideoFormat::kYUY2 ? 2 : 3);
    buffer_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(rv.Height), 0);
    decoder_->setOutputBuffer(buffer_.empty() ? nullptr : buffer_.data(), stride_, buffer_.size());
  }
  void decodedMediaSample() override {
    const RawVideoRec& rv = *segment_->RawVideo;
    out_.write(rv.Format, rv.Width, rv.Height, buffer_.data(), buffer_.size(), stride_);
  }
  std::int32_t outputFormatFlags() override { return rgb_ ? kOutputRgb : 0; }
  // The tool's own files: nobody is charged for their pictures.
  std::shared_ptr<com::SharedCharge> pictureCharge() override { return nullptr; }

  int codecErrors = 0;

 private:
  PictureWriter& out_;
  bool rgb_;
  MatrixDecoder* decoder_ = nullptr;
  std::unique_ptr<MediaSegmentRec> segment_;
  std::vector<std::uint8_t> buffer_;
  int stride_ = 0;
};

// Makes a decoder for every header and feeds it the samples; says what
// went wrong with each header's stream.
class Decoding : public MediaRecordReceiver {
 public:
  Decoding(const Options& o, PictureWriter& out) : o_(o), out_(out), sink_(out), site_(out, o.rgb) {}

  void MediaSegment(std::unique_ptr<MediaSegmentRec> seg) override {
    endSegment();
    ++headers;
    if (!o_.codec.empty()) seg->Codec = o_.codec;
    codec_ = seg->Codec;
    segmentSamples_ = 0;
    segmentPictures_ = out_.pictures;
    const int errorsBefore = announcedCodecErrors();
    std::unique_ptr<MX_DecodeStreamRec> config = newMX_DecodeStreamRec();
    config->Id = seg->Id;
    config->VideoCodingType = seg->VcType;
    config->MediaSegment.reset(std::move(seg));
    try {
      if (o_.frame) {
        // The site sizes its buffer from inside open, so it must know the
        // decoder first: open on a decoder made here would not tell it.
        frame_ = createMatrixDecoder(std::move(config), &site_);
        site_.attach(frame_.get());
      } else {
        stream_ = createMediaStreamDecoder(std::move(config), &sink_, &sink_);
      }
    } catch (const AssertionException& e) {
      noDecoder(": " + assertionText(e));
      return;
    }
    // A decoder without a codec announces "NS:CodecError"; the frame
    // decoders' stand-in says nothing at all.
    if (announcedCodecErrors() != errorsBefore) {
      noDecoder("");
    } else if (frame_) {
      const MatrixDecoder& decoder = *frame_;
      if (typeid(decoder) == typeid(DummyMatrixDecoder)) noDecoder("");
    }
  }

  void MediaSample(std::unique_ptr<MediaSampleRec> sample) override {
    ++samples;
    if (isPictureSample(sample->F)) ++segmentSamples_;
    if (stream_) stream_->inputSample(std::move(sample));
    if (frame_) frame_->decodeSample(*sample, 0);
  }

  // The input has ended (`whole`: without a fault): what the last decoder
  // holds comes out.
  void finish(bool whole) {
    endSegment();
    if (whole && !failed && out_.pictures == 0) fail("no picture from " + std::to_string(samples) + " samples");
  }

  // What the codecs could not do: headers they announced a codec error for
  // and picture samples a decoder was given that gave no picture.
  int codecErrors() const { return announcedCodecErrors() + samplesWithoutPicture_; }

  int headers = 0;
  int samples = 0;
  bool failed = false;

 private:
  void fail(const std::string& why) {
    ks::settleProgramConsole();
    std::cerr << "zurdecode: " << why << '\n';
    failed = true;
  }

  void noDecoder(const std::string& detail) {
    fail("no decoder for " + (codec_.empty() ? std::string("an empty codec name") : codec_) + detail);
    segmentFailed_ = true;
  }

  // The codec changes or the input ends: the decoder hands out the pictures
  // it still holds before it goes.
  void endSegment() {
    const bool decoded = (stream_ || frame_) && !segmentFailed_;
    if (stream_) stream_->endOfStream();
    if (frame_) frame_->endOfStream();
    stream_.reset();
    frame_.reset();
    // Counted once the decoder has handed out all it held: a codec that
    // reorders gives a sample's picture samples later.
    const int pictures = out_.pictures - segmentPictures_;
    if (decoded && segmentSamples_ > pictures) samplesWithoutPicture_ += segmentSamples_ - pictures;
    if (!segmentFailed_ && segmentSamples_ > 0 && pictures == 0)
      fail("no picture from " + std::to_string(segmentSamples_) + " samples of " + codec_);
    segmentFailed_ = false;
    segmentSamples_ = 0;
  }

  // Headers of a codec no decoder has: the decoders announce "NS:CodecError".
  int announcedCodecErrors() const { return sink_.codecErrors + site_.codecErrors; }

  const Options& o_;
  PictureWriter& out_;
  StreamSink sink_;
  FrameSite site_;
  std::unique_ptr<MediaStreamDecoder> stream_;
  std::unique_ptr<MatrixDecoder> frame_;
  std::string codec_;
  int segmentSamples_ = 0;
  int segmentPictures_ = 0;
  bool segmentFailed_ = false;
  int samplesWithoutPicture_ = 0;
};

}  // namespace
}  // namespace ks::zurdecode

int main(int argc, char** argv) {
  using namespace ks::zurdecode;
  log4cplus::Initializer initializer;
  ks::tools::logWarningsToStderr(ks::tools::ParserFaults::kToldByTheTool);
  Options o;
  CLI::App app{"Decodes a stream of media records and reports what came out: pictures, samples, headers\n"
               "and codec errors (samples that gave no picture, headers of a codec no decoder has).",
               "zurdecode"};
  app.add_option("FILE", o.input, "the media record stream")->required();
  app.add_option("--codec", o.codec, "decode with this codec, whatever the headers say");
  app.add_flag("--frame", o.frame, "decode with the frame decoder of the matrix viewers");
  app.add_flag("--rgb", o.rgb, "with --frame: RGB output");
  app.add_option("--raw", o.raw, "write the raw pictures to FILE, - for standard output");
  app.add_option("--png", o.png, "write each picture as a PNG file in DIR");
  app.footer(ks::tools::kMediaRecordsHelp);
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  PictureWriter out(o);
  if (!out.ok(o)) return 1;
  Decoding decoding(o, out);
  const auto start = std::chrono::steady_clock::now();
  auto lastReport = start;
  bool reported = false;
  auto progress = [&](std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    // Only inputs that take a while get a progress line.
    if (now - lastReport < std::chrono::milliseconds(500)) return;
    lastReport = now;
    reported = true;
    std::fprintf(stderr, "\rzurdecode: %d pictures, %zu of %zu bytes (%d%%)", out.pictures, done, total,
                 total ? static_cast<int>(done * 100 / total) : 100);
    std::fflush(stderr);
  };
  std::string error;
  const bool ok = ks::MediaRecordStream::readFile(o.input, decoding, &error, progress);
  if (reported) std::fputc('\n', stderr);
  // What was read before a fault is decoded to the end all the same.
  decoding.finish(ok);
  ks::settleProgramConsole();
  std::cerr << "zurdecode: " << out.pictures << " pictures from " << decoding.samples << " samples, "
            << (out.written < out.pictures ? std::to_string(out.written) + " of them written, " : "") << decoding.headers << " headers, " << decoding.codecErrors() << " codec errors\n";
  if (!ok) {
    std::cerr << "zurdecode: " << o.input << ": " << error << '\n';
    return 1;
  }
  return decoding.failed || out.failed ? 1 : 0;
}
