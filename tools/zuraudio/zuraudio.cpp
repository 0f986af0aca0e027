// zuraudio: decodes the compressed audio of a stream of media records (a
// MediaSegment header whose WaveFormatEx names "CA:" and a codec, then MS
// samples of kind 50) with the player's audio decoders into a WAV file.
//
//   zuraudio [--codec NAME] --wav OUT.wav FILE
//
// The decoder is chosen by the header's format, or by --codec (a name of the
// audio registry such as FF_ALAW, AAC, MPA). Every header starts a new
// decoder. When the decoded layout changes, the blocks that follow go to a
// new file: OUT-2.wav, OUT-3.wav and so on. Warnings and a summary of what
// was written go to standard error.
//
// Exits 0 when WAV files were written; 1 when a file cannot be written
// (with the reason), a codec has no decoder, nothing was written (no
// audio), or the file is not media records; 2 for a command line it does
// not take.
#include <log4cplus/initializer.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "domainschema/MediaSampleKind.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaRecordStream.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "platform/audio/WavFile.h"
#include "nvrshared/CommandLine.h"
#include "tools/common/ConsoleWarnings.h"
#include "tools/common/MediaRecordsHelp.h"

namespace ks::zuraudio {
namespace {

struct Options {
  std::string codec;
  std::string wav;
  std::string input;
};

// Writes decoded blocks, one file per decoded layout. A file that cannot
// be written is said with its reason, and its blocks are not counted as
// written.
class WavOutput : public AudioDecoderCallback {
 public:
  explicit WavOutput(std::string path) : path_(std::move(path)) {}

  void decodedFormat(std::unique_ptr<WaveFormatExRec> f) override {
    if (layouts_ > 0 && f->NumChannel == channels_ && f->SamplesPerSec == rate_) return;
    channels_ = f->NumChannel;
    rate_ = f->SamplesPerSec;
    ++layouts_;
    std::string path = path_;
    if (layouts_ > 1) {
      const auto dot = path.rfind(".wav");
      path.insert(dot == std::string::npos ? path.size() : dot, "-" + std::to_string(layouts_));
    }
    std::cerr << "format: " << channels_ << " channels, " << rate_ << " Hz -> " << path << '\n';
    file_.reset();
    auto file = std::make_unique<win::WavWriter>(path, channels_, rate_, 16);
    if (!file->ok()) {
      std::cerr << "zuraudio: cannot write " << path << ": " << file->error() << '\n';
      failed = true;
      return;
    }
    file_ = std::move(file);
    ++files;
  }

  void outputSample(MediaSampleRec& s) override {
    ++blocks;
    if (file_) bytes += file_->write(bodyBytes(s.body), bodySize(s.body));
  }

  int files = 0;  // written
  int blocks = 0;
  std::size_t bytes = 0;  // written
  bool failed = false;

 private:
  std::string path_;
  std::unique_ptr<win::WavWriter> file_;  // null while the current layout's file could not be made
  int layouts_ = 0;
  std::int32_t channels_ = 0;
  std::int32_t rate_ = 0;
};

class Decoding : public MediaRecordReceiver {
 public:
  Decoding(const Options& o, WavOutput& out) : o_(o), out_(out) {}

  void MediaSegment(std::unique_ptr<MediaSegmentRec> seg) override {
    ++headers;
    decoder_.reset();
    if (!seg->WaveFormatEx) {
      std::cerr << "zuraudio: header without WaveFormatEx, its samples are skipped\n";
      return;
    }
    std::unique_ptr<WaveFormatExRec> format = seg->WaveFormatEx.release();
    std::string codec = o_.codec;
    if (codec.empty()) {
      if (format->Format.rfind("CA:", 0) != 0) {
        std::cerr << "zuraudio: " << format->Format << " is no compressed audio, its samples are skipped\n";
        return;
      }
      codec = format->Format.substr(3);
    }
    decoder_ = AudioDecoderFactoryManager::instance().create(codec);
    if (!decoder_) {
      std::cerr << "zuraudio: no audio decoder for " << codec << '\n';
      ++unknownCodecs;
      return;
    }
    decoder_->open(seg->Id, std::move(format), &out_);
  }

  void MediaSample(std::unique_ptr<MediaSampleRec> sample) override {
    if (!isAudioSample(sample->F)) return;
    ++samples;
    if (decoder_) decoder_->decodeSample(*sample);
  }

  int headers = 0;
  int samples = 0;
  int unknownCodecs = 0;

 private:
  const Options& o_;
  WavOutput& out_;
  std::unique_ptr<AudioDecoder> decoder_;
};

}  // namespace
}  // namespace ks::zuraudio

int main(int argc, char** argv) {
  using namespace ks::zuraudio;
  log4cplus::Initializer initializer;
  ks::tools::logWarningsToStderr(ks::tools::ParserFaults::kToldByTheTool);
  Options o;
  CLI::App app{"Decodes the audio of a stream of media records into WAV files.", "zuraudio"};
  app.add_option("FILE", o.input, "the media record stream")->required();
  app.add_option("--wav", o.wav, "the WAV file written")->required();
  app.add_option("--codec", o.codec, "decode with this codec, whatever the headers say");
  app.footer(ks::tools::kMediaRecordsHelp);
  if (std::optional<int> status = ks::parseCommandLine(app, argc, argv)) return *status;
  WavOutput out(o.wav);
  Decoding decoding(o, out);
  std::string error;
  const bool ok = ks::MediaRecordStream::readFile(o.input, decoding, &error);
  ks::settleProgramConsole();
  std::cerr << "zuraudio: " << out.blocks << " blocks, " << out.bytes << " bytes from " << decoding.samples
            << " samples, " << decoding.headers << " headers, " << out.files << " files\n";
  if (!ok) {
    std::cerr << "zuraudio: " << o.input << ": " << error << '\n';
    return 1;
  }
  // A run that wrote nothing failed, though nothing went wrong on the way.
  if (out.files == 0 && !out.failed && decoding.unknownCodecs == 0)
    std::cerr << "zuraudio: no audio from " << decoding.samples << " samples: no WAV written\n";
  return out.failed || decoding.unknownCodecs || out.files == 0 ? 1 : 0;
}
