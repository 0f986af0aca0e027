/*
 * Runs audio fixtures through the decoders and checks the announced formats, the PCM bytes and the
 * log lines that come back. A Decoding loads a fixture, has the registry make a decoder for its
 * codec name, opens it on a copy of the wave format and feeds it samples. The decoder answers
 * through the callback, and the Collector records both kinds of call in one event list, so the
 * tests can check order as well as content. Tests that look at log text create their LogCapture
 * before the decoder, so that messages from opening are caught too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "mediaplayer/audio/FFAudioDecoder.h"
#include "mediaplayer/audio/FaadAudioDecoder.h"
#include "mediaplayer/audio/Mpg123AudioDecoder.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using test::kInfo, test::kWarn, test::kError;

// Keeps what a decoder hands its callback: "format" and "block" events.
struct Collector : AudioDecoderCallback {
  // One sequence for both kinds of call. Each "format" adds an entry to formats; each "block" adds
  // one to blocks, ids and kinds and extends pcm.
  std::vector<std::string> events;
  std::vector<std::unique_ptr<WaveFormatExRec>> formats;
  std::string pcm;
  std::vector<std::size_t> blocks;
  std::vector<std::string> ids;
  std::vector<int> kinds;

  void decodedFormat(std::unique_ptr<WaveFormatExRec> f) override {
    events.push_back("format");
    formats.push_back(std::move(f));
  }
  // Copies bytes and fields out during the call: the sample is only lent, and a decoder may fill
  // the same one again for its next block.
  void outputSample(MediaSampleRec& s) override {
    events.push_back("block");
    pcm.append(s.body.data(), s.body.size());
    blocks.push_back(s.body.size());
    ids.push_back(s.Id);
    kinds.push_back(s.F);
  }
  // Counts the blocks from index `event` on, that entry included; each comparison adds 0 or 1.
  // With {format, block, block}, blocksAfter(1) is 2.
  std::size_t blocksAfter(std::size_t event) const {
    std::size_t n = 0;
    for (std::size_t i = event; i < events.size(); ++i) n += events[i] == "block";
    return n;
  }
};

// An audio fixture decoded through the registry, as the renderer does it.
struct Decoding {
  test::Fixture fixture;
  Collector out;
  // Declared after the Collector so that it is destroyed first: the decoder holds a plain pointer
  // to `out`.
  std::unique_ptr<AudioDecoder> decoder;

  // `format` replaces the fixture's codec name when it is not empty. What open() returns is
  // dropped here, so a test that needs it opens its decoder itself.
  explicit Decoding(const std::string& name, const std::string& format = {})
      : fixture("audio/" + name + ".zur") {
    std::unique_ptr<WaveFormatExRec> f = fixture.header->WaveFormatEx->clone();
    if (!format.empty()) f->Format = format;
    // Cuts the three-character prefix: "CA:FF_G726" is looked up as "FF_G726". An unknown name
    // leaves decoder null, and feed() must not be called then.
    decoder = AudioDecoderFactoryManager::instance().create(f->Format.substr(3));
    if (decoder) decoder->open("mic1", std::move(f), &out);
  }
  // Feeds the half-open range [from, to), cut to the number of samples; without arguments that is
  // the whole fixture.
  void feed(std::size_t from = 0, std::size_t to = SIZE_MAX) {
    for (std::size_t i = from; i < std::min(to, fixture.samples.size()); ++i) decoder->decodeSample(*fixture.samples[i]);
  }
};

TEST(AudioDecoders, TheRegistryMakesEachCodecsDecoder) {
  struct Case {
    const char* name;
    const std::type_info& type;
  };
  const Case cases[] = {{"FF_G726", typeid(FFAudioDecoder)},   {"FF_MULAW", typeid(FFAudioDecoder)},
                        {"FF_ALAW", typeid(FFAudioDecoder)},   {"FF_AMR_NB", typeid(FFAudioDecoder)},
                        {"FF_ADPCM", typeid(FFAudioDecoder)},  {"AAC", typeid(FaadAudioDecoder)},
                        {"VV_AAC", typeid(FaadAudioDecoder)},  {"MPA", typeid(Mpg123AudioDecoder)}};
  for (const Case& c : cases) {
    std::unique_ptr<AudioDecoder> d = AudioDecoderFactoryManager::instance().create(c.name);
    ASSERT_TRUE(d) << c.name;
    // typeid gives the dynamic type only for a polymorphic object, so it is asked of the decoder
    // and not of the unique_ptr.
    const AudioDecoder& ref = *d;
    EXPECT_EQ(c.type, typeid(ref)) << c.name;
  }
  // Names match by case: "FF_ALAW" is served above, "ff_alaw" is not.
  EXPECT_FALSE(AudioDecoderFactoryManager::instance().create("ff_alaw"));
  EXPECT_FALSE(AudioDecoderFactoryManager::instance().create(""));
}

// Every codec announces 16-bit PCM before its first block; the blocks of
// the library-decoded codecs come as the decoder's own reused sample.
TEST(AudioDecoders, EveryCodecAnnouncesPcmBeforeItsFirstBlock) {
  struct Case {
    const char* fixture;
    int channels, rate;
    std::size_t bytes;  // of PCM in all, 0: not checked
    const char* id;
    int kind;
  };
  // 8000 bytes are 4000 mono samples of 16 bits, half a second at 8000 Hz. The last two columns
  // are the Id and kind expected on the first block.
  const Case cases[] = {
      {"alaw", 1, 8000, 8000, "", 0},     {"mulaw", 1, 8000, 8000, "", 0},   {"g726", 1, 8000, 8000, "", 0},
      {"amr_nb", 1, 8000, 8000, "", 0},   {"adpcm", 1, 22050, 0, "", 0},    {"aac", 1, 32000, 0, "mic1", 50},
      {"mp2", 1, 16000, 0, "mic1", 50},   {"mp3", 1, 16000, 0, "mic1", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Decoding d(c.fixture);
    ASSERT_TRUE(d.decoder);
    d.feed();
    ASSERT_FALSE(d.out.events.empty());
    EXPECT_EQ("format", d.out.events.front());
    // One announcement for the whole fixture: further samples with the same layout must not repeat
    // it.
    ASSERT_EQ(1u, d.out.formats.size());
    const WaveFormatExRec& f = *d.out.formats[0];
    EXPECT_EQ("PCM", f.Format);
    EXPECT_EQ(c.channels, f.NumChannel);
    EXPECT_EQ(c.rate, f.SamplesPerSec);
    EXPECT_EQ(16, f.BitsPerSample);
    // Two bytes per sample and channel: for adpcm, mono at 22050 Hz, that is a BlockAlign of 2 and
    // 44100 bytes per second.
    EXPECT_EQ(2 * c.channels, f.BlockAlign);
    EXPECT_EQ(2 * c.channels * c.rate, f.AvgBytesPerSec);
    EXPECT_GT(d.out.blocksAfter(1), 0u);
    if (c.bytes) {
      EXPECT_EQ(c.bytes, d.out.pcm.size());
    }
    EXPECT_EQ(c.id, d.out.ids.front());
    EXPECT_EQ(c.kind, d.out.kinds.front());
  }
}

TEST(AudioDecoders, G726NeedsItsBitsPerSampleAndUnknownCodecsStaySilent) {
  {
    test::LogCapture log;
    // The counterpart to the failures below: with the fixture's own BitsPerSample the codec opens,
    // and it announces its format before any sample is fed.
    Decoding d("g726", "CA:FF_G726");
    EXPECT_EQ(1u, d.out.formats.size());
  }
  struct Case {
    const char* format;
    int bits;
    const char* error;
  };
  const Case cases[] = {{"CA:FF_G726", 0, "avcodec_open(): failed"},
                        {"CA:FF_G726", 8, "avcodec_open(): failed"},
                        {"CA:FF_NOPE", 4, "avcodec_find_decoder(): failed or ExtCodecInfo==NULL"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.bits));
    test::LogCapture log;
    test::Fixture f("audio/g726.zur");
    std::unique_ptr<WaveFormatExRec> format = f.header->WaveFormatEx->clone();
    format->Format = c.format;
    format->BitsPerSample = c.bits;
    // Made directly and not through the registry, so that a name the registry may lack still
    // reaches open() and its result can be checked.
    FFAudioDecoder decoder;
    Collector out;
    EXPECT_FALSE(decoder.open("mic1", std::move(format), &out));
    // Samples that arrive after a failed open must be swallowed without a format or a block.
    for (const auto& s : f.samples) decoder.decodeSample(*s);
    EXPECT_TRUE(out.events.empty());
    EXPECT_TRUE(log.contains(kError, c.error));
  }
}

TEST(AudioDecoders, AacStartsFromTheFirstSampleThatCarriesBytes) {
  test::LogCapture log;
  Decoding d("aac");
  // No body: the library is set up from the first bytes of the stream, so this sample must not
  // trigger it.
  std::unique_ptr<MediaSampleRec> empty = test::sample(50);
  d.decoder->decodeSample(*empty);
  EXPECT_FALSE(log.contains(kInfo, "NeAACDecInit()"));
  d.feed();
  EXPECT_TRUE(log.contains(kInfo, "mic1 NeAACDecInit() okay: sr: 32000"));
  // The library holds back one frame of 1024 samples; the stream is mono.
  const std::size_t frames = d.fixture.samples.size();
  // Two bytes per sample, one frame per fixture sample: ten samples would give 9 * 1024 * 2 =
  // 18432 bytes.
  EXPECT_EQ((frames - 1) * 1024 * 2, d.out.pcm.size());
}

TEST(AudioDecoders, AacAnnouncesANewLayoutBeforeItsFirstBlock) {
  Decoding d("aacchange");
  d.feed();
  ASSERT_EQ(2u, d.out.formats.size());
  EXPECT_EQ(32000, d.out.formats[0]->SamplesPerSec);
  EXPECT_EQ(1, d.out.formats[0]->NumChannel) << "mono stays mono";
  EXPECT_EQ(48000, d.out.formats[1]->SamplesPerSec);
  EXPECT_EQ(2, d.out.formats[1]->NumChannel);
  // Starts behind the first event, which is the first format, and so finds the second one. The
  // count below begins there and takes in only blocks of the new layout.
  const auto second = std::find(d.out.events.begin() + 1, d.out.events.end(), "format");
  ASSERT_NE(d.out.events.end(), second);
  EXPECT_GT(d.out.blocksAfter(static_cast<std::size_t>(second - d.out.events.begin())), 0u);
}

// A damaged or cut sample costs that sample, with a WARN; the samples after
// it play.
TEST(AudioDecoders, DamagedAndTruncatedSamplesAreSkippedWithAWarning) {
  struct Case {
    const char* fixture;
    const char* warning;
  };
  const Case cases[] = {{"aac", "NeAACDec"},
                        {"amr_nb", "avcodec_decode_audio2() error"},
                        {"adpcm", "avcodec_decode_audio2() error"},
                        {"mp3", ""},
                        {"mp2", ""}};
  for (const Case& c : cases) {
    for (bool truncate : {false, true}) {
      SCOPED_TRACE(std::string(c.fixture) + (truncate ? " truncated" : " damaged"));
      test::LogCapture log;
      Decoding d(c.fixture);
      const std::size_t n = d.fixture.samples.size();
      // The sample in the middle is the bad one. With n = 10, samples 0 to 4 play first, sample 5
      // is spoilt and 6 to 9 follow.
      d.feed(0, n / 2);
      MediaSampleRec& bad = *d.fixture.samples[n / 2];
      if (truncate) {
        bad.body.resize(bad.body.size() / 3);
      } else {
        // Led by a byte no codec takes: a reserved AMR frame type, no sync word.
        std::string junk(bad.body.size(), '\x70');
        // A fixed pattern, so each run feeds the same junk.
        for (std::size_t i = 1; i < junk.size(); ++i) junk[i] = static_cast<char>(0xA5 ^ (i * 37));
        bad.body.assign(junk);
      }
      d.decoder->decodeSample(bad);
      // Taken after the bad sample, so a block it may still yield does not count as recovery.
      const std::size_t before = d.out.blocks.size();
      d.feed(n / 2 + 1);
      // Half of the remaining samples is enough, since a decoder may need a few to find its
      // footing: for n = 10, at least 2 blocks from 4 samples.
      EXPECT_GE(d.out.blocks.size() - before, (n - n / 2 - 1) / 2) << "playback goes on";
      // The mp3 and mp2 rows name no text, so no warning is demanded of them.
      if (*c.warning) {
        EXPECT_TRUE(log.contains(kWarn, std::string("mic1 ") + c.warning));
      }
      EXPECT_FALSE(log.contains(kError, ""));
    }
  }
}

TEST(AudioDecoders, Mpg123FindsTheFormatInTheFirstBytesAndDecodesAllItIsFed) {
  // Fed in samples or all at once, the stream decodes to the same PCM.
  Decoding bySample("mp2");
  bySample.feed();
  Decoding whole("mp2");
  // The whole elementary stream as one body, so the decoder has to find the frame borders itself.
  std::unique_ptr<MediaSampleRec> all = test::sample(50, 0, whole.fixture.elementaryStream());
  whole.decoder->decodeSample(*all);
  EXPECT_EQ(bySample.out.pcm, whole.out.pcm);
  EXPECT_EQ(std::vector<std::string>({"format", "block"}),
            std::vector<std::string>(whole.out.events.begin(), whole.out.events.begin() + 2));
}

}  // namespace
}  // namespace ks
