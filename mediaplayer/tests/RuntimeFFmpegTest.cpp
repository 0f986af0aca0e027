/*
 * Checks the FFmpeg libraries bound at run time, and the decoders built on them, through their
 * results, callbacks and log lines. The first tests build their own loaders over a temporary
 * registry and check how the failed state reaches the factory functions. The later ones share the
 * loader from instance() and drive decoders through open and decodeSample, with collector objects
 * recording what comes back. Built-in decoders fed the same samples serve as the reference.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

#include "mediaplayer/audio/FFAudioDecoder.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegDecodingStream.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediaplayer/runtime/AuxFFmpegDecoders.h"
#include "mediaplayer/runtime/Mf_AuxFFmpegLoader.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "platform/registry/Registry.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempRegistry.h"

namespace ks {
namespace {

using test::kInfo, test::kWarn, test::kError;

// The file the linked libavcodec was loaded from.
std::string linkedCodecPath() {
  // Zeroed first, so a lookup that fails leaves dli_fname null and the result is an empty path.
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&avcodec_version), &info);
  return info.dli_fname ? info.dli_fname : "";
}

class RuntimeLibraries : public test::TempRegistryTest {
 protected:
  // Creates the key if needed and writes one value. A failing ASSERT_EQ returns from this helper
  // only: the failure is recorded, but the calling test runs on.
  void location(const std::string& value, const std::string& data, win::DWORD type = win::REG_SZ) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::ERROR_SUCCESS, win::RegCreateKeyEx(win::hkeyCurrentUser(), "Software\\Vantorel\\Codec\\Location",
                                                      win::KEY_ALL_ACCESS, &key));
    // The bytes are stored as given, with no terminating null added. With REG_DWORD, the text
    // "1234" becomes four raw bytes, the size of a DWORD.
    win::RegSetValueEx(key, value, type, std::vector<std::uint8_t>(data.begin(), data.end()));
    win::RegCloseKey(key);
  }
  // The names that do load here. The table swaps one of the pair for a missing library to make
  // just that half fail.
  const Mf_AuxFFmpegLoader::LibraryNames system = Mf_AuxFFmpegLoader::systemLibraryNames();
};

// Where the libraries come from: the registry's full paths, else the
// libraries' own names; warnings only when nothing loads.
TEST_F(RuntimeLibraries, PathsFromTheRegistryFallBackToTheLibrariesOwnNames) {
  // One row is one loader run. A type of 0 writes no registry value, and a null warning means that
  // none may be logged.
  struct Case {
    const char* what;
    std::string codecPath;
    win::DWORD type;
    Mf_AuxFFmpegLoader::LibraryNames fallback;
    bool failed;
    const char* warning;
  };
  // A registry path that cannot be loaded is passed over silently, but one that loads as the wrong
  // library costs a warning, although the fallback then succeeds. The last row has a codec library
  // and still fails, because both libraries are needed.
  const Case cases[] = {
      {"no key", "", 0, system, false, nullptr},
      {"the linked library's path", linkedCodecPath(), win::REG_SZ, system, false, nullptr},
      {"an expandable string", linkedCodecPath(), win::REG_EXPAND_SZ, system, false, nullptr},
      {"a path that does not load", "/nowhere/libavcodec.so", win::REG_SZ, system, false, nullptr},
      {"a number", "1234", win::REG_DWORD, system, false, nullptr},
      {"another library", KS_FAKE_AVUTIL, win::REG_SZ, system, false, "is not version"},
      {"nothing loads", "/nowhere/libavcodec.so", win::REG_SZ, {"libnothing.so.1", system.utility}, true,
       "Cannot load PLUNEK.DLL, error: 126"},
      {"no utility library", "", 0, {system.codec, "libnothing.so.1"}, true, "Cannot load PLUNEK2.DLL, error: 126"},
  };
  for (const Case& c : cases) {
    // Removes the parent key, so that a row without a value does not inherit the path written by
    // the row before it.
    win::RegDeleteTree(win::hkeyCurrentUser(), "Software\\Vantorel\\Codec");
    if (c.type) location("avcodec-54.dll", c.codecPath, c.type);
    // Capturing starts before the loader exists, because its constructor does the loading and logs
    // the outcome.
    test::LogCapture log;
    Mf_AuxFFmpegLoader loader(c.fallback);
    EXPECT_EQ(c.failed, loader.failed()) << c.what;
    EXPECT_TRUE(log.contains(kInfo, "[fax] init")) << c.what;
    if (c.warning) {
      EXPECT_TRUE(log.contains(kWarn, c.warning)) << c.what;
    }
    EXPECT_EQ(c.warning ? 1 : 0, log.count(kWarn, "")) << c.what;
    // The factories return null for a failed loader, so each negated pointer must equal c.failed.
    EXPECT_EQ(c.failed, !newAuxFFmpegDecodingStream(loader)) << c.what;
    EXPECT_EQ(c.failed, !newAuxFFmpegMatrixDecoder(loader)) << c.what;
    EXPECT_EQ(c.failed, !newAuxFFAudioDecoder(loader)) << c.what;
  }
}

// The registry points at a utility library that loads but lacks two functions. Both are reported,
// so the lookup goes on after the first miss, and the loader ends failed instead of turning to the
// system's library.
TEST_F(RuntimeLibraries, EveryMissingEntryPointIsNamed) {
  location("avutil-52.dll", KS_FAKE_AVUTIL);
  test::LogCapture log;
  Mf_AuxFFmpegLoader loader;
  EXPECT_TRUE(loader.failed());
  EXPECT_TRUE(log.contains(kWarn, "loadFunc(): loading [av_frame_get_buffer] failed: 127"));
  EXPECT_TRUE(log.contains(kWarn, "loadFunc(): loading [av_log_set_callback] failed: 127"));
  EXPECT_EQ(2, log.count(kWarn, ""));
  EXPECT_FALSE(newAuxFFmpegMatrixDecoder(loader));
}

// The announcement comes from the codec's size after the block is taken,
// before its picture is written; dependent pictures wait for a key frame.
TEST(RuntimeDecoders, TheFrameDecoderAnnouncesBeforeItsFirstPicture) {
  const Mf_AuxFFmpegLoader& loader = Mf_AuxFFmpegLoader::instance();
  // Stops here on a failed loader, before a decoder is built on it.
  ASSERT_FALSE(loader.failed());
  test::Fixture f("mpeg4.zur");
  test::LogCapture log;
  // Notes each callback in one list before forwarding it, which keeps the order between segments
  // and pictures that separate lists would lose. Declared before the decoder, it is destroyed
  // after it.
  struct Ordered : test::FrameCollector {
    std::vector<std::string> order;
    void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> seg) override {
      order.push_back("segment");
      FrameCollector::decodedMediaSegment(std::move(seg));
    }
    void decodedMediaSample() override {
      order.push_back("picture");
      FrameCollector::decodedMediaSample();
    }
  } site;
  ffaux::Mf_FFmpegMatrixDecoder d(loader);
  site.decoder = &d;
  f.header->Codec = "FF_MPEG4";
  d.open(test::config(f.header.get()), &site);
  EXPECT_TRUE(log.contains(kInfo, "cam1 ffaux.here[fax]"));
  // Sample 1 gives no picture when it comes first, but gives one when repeated after sample 0, so
  // the refusal depends on the decoder's state and not on the sample.
  EXPECT_EQ(0, d.decodeSample(*f.sample(1), 0)) << "dependent pictures wait for a key frame";
  EXPECT_EQ(1, d.decodeSample(*f.sample(0), 0));
  EXPECT_EQ(1, d.decodeSample(*f.sample(1), 0));
  // Three decodeSample calls leave three events: none from the refused one, two from the key frame
  // and one from the last.
  EXPECT_EQ((std::vector<std::string>{"segment", "picture", "picture"}), site.order);
  EXPECT_EQ(320, site.segments[0]->RawVideo->Width);
  EXPECT_EQ("YUY2/C2", site.segments[0]->RawVideo->Format);
}

// The run-time decoders give the built-in decoders' pictures and sound.
TEST(RuntimeDecoders, DecodeLikeTheBuiltInDecoders) {
  const Mf_AuxFFmpegLoader& loader = Mf_AuxFFmpegLoader::instance();
  ASSERT_FALSE(loader.failed());
  test::Fixture f("h264.zur");
  test::FrameCollector aux, built;
  ffaux::Mf_FFmpegMatrixDecoder a(loader);
  Mx3_FFmpegMatrixDecoder b;
  aux.decoder = &a;
  built.decoder = &b;
  aux.flags = built.flags = kOutputRgb;
  a.open(test::config(f.header.get()), &aux);
  b.open(test::config(f.header.get()), &built);
  for (const auto& s : f.samples) {
    a.decodeSample(*s, 0);
    b.decodeSample(*s, 0);
  }
  // Asserting the count first keeps the comparison from passing on two empty lists.
  ASSERT_EQ(20u, aux.pictures.size());
  EXPECT_EQ(built.pictures, aux.pictures);

  test::Fixture mulaw("audio/mulaw.zur");
  // Joins the sound into one string, so the comparison does not depend on how each decoder cuts it
  // into samples.
  struct Pcm : AudioDecoderCallback {
    std::string bytes;
    int formats = 0;
    void decodedFormat(std::unique_ptr<WaveFormatExRec>) override { ++formats; }
    void outputSample(MediaSampleRec& s) override { bytes.append(s.body.data(), s.body.size()); }
  } auxPcm, builtPcm;
  ffaux::Mf_FFAudioDecoder pcmu(loader);
  FFAudioDecoder builtIn;
  // open takes the format over, so each decoder gets its own clone and the fixture's header stays
  // usable.
  auto format = mulaw.header->WaveFormatEx->clone();
  format->Format = "CA:PCMU";
  ASSERT_TRUE(pcmu.open("PCMU", std::move(format), &auxPcm));
  ASSERT_TRUE(builtIn.open("FF_MULAW", mulaw.header->WaveFormatEx->clone(), &builtPcm));
  // This extra sample goes to the run-time decoder alone. The single format and the equal bytes
  // below show that it adds no output.
  pcmu.decodeSample(*test::sample(50, 0, ""));
  for (const auto& s : mulaw.samples) {
    pcmu.decodeSample(*s);
    builtIn.decodeSample(*s);
  }
  EXPECT_EQ(1, auxPcm.formats);
  EXPECT_FALSE(auxPcm.bytes.empty());
  EXPECT_EQ(builtPcm.bytes, auxPcm.bytes);
}

// The two kinds of decoder refuse differently: the stream decoder sends an error segment and then
// an end, while the audio decoder returns false from open.
TEST(RuntimeDecoders, NamesOutsideTheTablesEndInACodecError) {
  const Mf_AuxFFmpegLoader& loader = Mf_AuxFFmpegLoader::instance();
  test::LogCapture log;
  test::StreamCollector out;
  ffaux::Mf_FFmpegDecodingStream s(loader);
  auto h = test::header("FF_XYZ");
  s.open(test::config(h.get(), 1), &out, &out);
  // An assertion rather than an expectation, because the next line indexes the first segment.
  ASSERT_EQ(1u, out.segments.size());
  EXPECT_EQ("NS:CodecError", out.segments[0]->Codec);
  EXPECT_EQ((std::vector<std::string>{"segment", "end"}), out.events);
  EXPECT_TRUE(log.contains(kError, "avcodec_find_decoder(): failed or ExtCodecInfo==NULL"));

  struct Silent : AudioDecoderCallback {
    void decodedFormat(std::unique_ptr<WaveFormatExRec>) override {}
    void outputSample(MediaSampleRec&) override {}
  } cb;
  ffaux::Mf_FFAudioDecoder vorbis(loader);
  auto fmt = newWaveFormatExRec();
  fmt->Format = "CA:OggVorbis";
  // The channel count reappears in the expected error text.
  fmt->NumChannel = 2;
  fmt->SamplesPerSec = 44100;
  EXPECT_FALSE(vorbis.open("OggVorbis", std::move(fmt), &cb)) << "no setup headers to open with";
  EXPECT_TRUE(log.contains(kError, "avcodec_open(): failed, channels: 2"));
}

}  // namespace
}  // namespace ks
