/*
 * Follows the choice of a decoder from the name of a decoder set to the object created.
 * videoChoices maps set, codec and flag to an ordered list; a selector walks that list and passes
 * over what is not installed; a null result leaves the codec to the built-in decoders. The set
 * name itself comes from the registry through a cache that reads it once. The last test installs
 * the interceptors and goes through the same creation functions as the application, comparing the
 * pictures with those of the built-in decoder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <typeinfo>

#include "mediafoundation/selection/Mf_DecoderSelection.h"
#include "mediafoundation/selection/Mf_DecoderSetCache.h"
#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegDecodingStream.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "mediafoundation/plugins/Mf_JpegIjgDecoder.h"
#include "mediafoundation/plugins/Mf_JpegStreamDecoder.h"
#include "mediafoundation/plugins/Mf_JpegTurboIppDecoder.h"
#include "mediafoundation/runtime/AuxFFmpegDecoders.h"
#include "mediafoundation/runtime/Mf_AuxFFmpegLoader.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "mediaplayer/xvid/Mx3_MPEG4DecodingStream.h"
#include "mediaplayer/xvid/Mx3_MPEG4MatrixDecoder.h"
#include "nvrshared/RegKey.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"
#include "testsupport/TempRegistry.h"

namespace ks {
namespace {

using C = Mf_VideoChoice;
using Choices = std::vector<C>;

// Compares the exact dynamic type, so a derived class does not match. The null test comes first
// because typeid on a dereferenced null pointer throws.
template <typename T, typename P>
bool isA(const std::unique_ptr<P>& p) {
  return p && typeid(*p) == typeid(T);
}

// Every decoder set against the four codecs it may take over, with the
// flag the start-up sets and without it.
TEST(DecoderSets, EverySetChoosesTheDecodersOfItsRow) {
  struct Row {
    const char* set;
    // Lists are in order of preference. h264Flag is the answer with the auxiliary-default flag
    // set, h264 without it; MPEG-4 and JPEG have one column each.
    Choices h264Flag, h264, mpeg4, jpeg;
  };
  const Choices aux{C::kAuxFFmpeg}, none{}, ijg{C::kJpegIjg};
  // For H.264 the flag either appends the auxiliary FFmpeg as a fallback, as for DSET_MF, or puts
  // it in place of the set's own choice, as for DSET_DS5. Names match by case, so dset_mf gets the
  // same row as the unknown DSET_XYZ.
  const Row rows[] = {
      {"DSET_MF", {C::kMf, C::kAuxFFmpeg}, {C::kMf}, {C::kMf}, {C::kMf, C::kJpegIjg}},
      {"DSET_DS", {C::kDsMainConcept, C::kAuxFFmpeg}, {C::kDsMainConcept}, none, none},
      {"DSET_DS2", {C::kDsCoreAvc, C::kAuxFFmpeg}, {C::kDsCoreAvc}, none, none},
      {"DSET_DS3", {C::kDsDivX, C::kAuxFFmpeg}, {C::kDsDivX}, none, none},
      {"DSET_DS4", {C::kDsElecard, C::kAuxFFmpeg}, {C::kDsElecard}, none, none},
      {"DSET_DS8", {C::kDsLav, C::kAuxFFmpeg}, {C::kDsLav}, none, none},
      {"DSET_DS7", aux, aux, none, none},
      {"DSET_DS5", aux, {C::kMfx}, none, none},
      {"DSET_DS6", aux, {C::kMfxSoftware}, none, none},
      {"DSET_IJG", aux, none, none, ijg},
      {"DSET_TJIPP", aux, none, none, {C::kJpegTurboIpp}},
      {"DSET_IJL", aux, none, none, none},
      {"", aux, none, none, ijg},
      {"dset_mf", aux, none, none, ijg},
      {"DSET_XYZ", aux, none, none, ijg},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    EXPECT_EQ(r.h264Flag, videoChoices(r.set, "FF_H264", true));
    EXPECT_EQ(r.h264, videoChoices(r.set, "FF_H264", false));
    // Both spellings of the codec are asked, one with the flag and one without, and must agree:
    // the flag has no say in MPEG-4.
    EXPECT_EQ(r.mpeg4, videoChoices(r.set, "MPEG4", true));
    EXPECT_EQ(r.mpeg4, videoChoices(r.set, "FF_MPEG4", false));
    EXPECT_EQ(r.jpeg, videoChoices(r.set, "JPEG", true));
    // Codecs outside the table give an empty list, and so does ff_h264, since codec names are
    // case-sensitive too.
    for (const char* other : {"FF_H263", "FF_MJPEG", "ff_h264", "AAC", ""}) EXPECT_EQ(none, videoChoices(r.set, other, true));
  }
}

// A selector with a fixed set and flag, the process's run-time libraries,
// and components that can be marked missing.
struct FixedSelector : Mf_Selector {
  std::string set;
  bool aux = true;
  std::vector<C> missing;
  // Counts the calls of decoderSet, so a test can tell how often a factory asks.
  int reads = 0;

  std::string decoderSet() override {
    ++reads;
    return set;
  }
  bool auxAsDefault() override { return aux; }
  bool installed(C c, const std::string& codec) override {
    // The missing list can only take a component away; whatever is not listed still has to pass
    // the base class's own check.
    return std::find(missing.begin(), missing.end(), c) == missing.end() && Mf_Selector::installed(c, codec);
  }
};

TEST(DecoderSets, ADecoderThatIsNotInstalledGivesWayToTheNextChoice) {
  FixedSelector s;
  s.set = "DSET_TJIPP";
  EXPECT_TRUE((isA<Mf_JpegStreamDecoder<Mf_JpegTurboIppDecoder>>(s.createStreamDecoder("JPEG"))));
  EXPECT_TRUE(isA<Mf_JpegTurboIppDecoder>(s.createFrameDecoder("JPEG")));

  test::LogCapture log;
  s.set = "DSET_MF";
  // With kMf gone, JPEG moves on to kJpegIjg and H.264 to kAuxFFmpeg. MPEG-4 has kMf as its only
  // choice in this set, so its list runs out and the result is null.
  s.missing = {C::kMf};
  EXPECT_TRUE((isA<Mf_JpegStreamDecoder<Mf_JpegIjgDecoder>>(s.createStreamDecoder("JPEG"))));
  EXPECT_TRUE(isA<ffaux::Mf_FFmpegDecodingStream>(s.createStreamDecoder("FF_H264")));
  EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, "[mf]FF_H264: Media Foundation not installed"));
  EXPECT_FALSE(s.createStreamDecoder("MPEG4")) << "the built-in decoder answers";

  // This replaces the list, so kMf is again judged by the base class alone. Null here means
  // neither of the two H.264 choices could be used.
  s.missing = {C::kAuxFFmpeg};
  EXPECT_FALSE(s.createFrameDecoder("FF_H264"));
}

TEST(DecoderSets, TheAudioInterceptorAnswersItsThreeCodecsWhateverTheSet) {
  // Shared with the interceptor, so changing the set below takes effect on its next question.
  auto s = std::make_shared<FixedSelector>();
  Mf_AudioDecorderFactoryInterceptor audio(s);
  for (const char* set : {"", "DSET_MF", "DSET_IJL"}) {
    s->set = set;
    for (const char* codec : {"PCMA", "PCMU", "OggVorbis"}) EXPECT_TRUE(isA<ffaux::Mf_FFAudioDecoder>(audio.create(codec))) << codec;
    for (const char* codec : {"AAC", "FF_ALAW", "pcma"}) EXPECT_FALSE(audio.create(codec)) << codec;
  }
  // 3 sets times 6 codecs, the refused ones included.
  EXPECT_EQ(18, s->reads) << "every question reads the set, even where it does not matter";
}

TEST(DecoderSets, OnlyAuxAsDefaultIsAParameter) {
  test::LogCapture log;
  // Parameter names are case-sensitive: a capital A is enough to be undefined, which raises and
  // also logs the name.
  EXPECT_EQ("0 && \"Mf_setParameter: undefined parameter:\"",
            test::raisedText([] { Mf_setParameter("AuxAsDefault", "yes"); }));
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "0 && \"Mf_setParameter: undefined parameter:\": AuxAsDefault"));
  EXPECT_EQ(0, Mf_setParameter("auxAsDefault", ""));
  // The setting is not tied to one selector: a newly built one reports it.
  EXPECT_TRUE(Mf_Selector().auxAsDefault());
}

class DecoderSetRegistry : public test::TempRegistryTest {
 protected:
  // Stores the set under the key and value name that the cache reads.
  void writeSet(const std::string& value) {
    openRegKey("HKEY_CURRENT_USER", "Software\\Vantorel\\ZUR\\LocalConsole")->setString("DecoderSet", value);
  }
};

TEST_F(DecoderSetRegistry, TheValueIsReadOnceAndAChangeWaitsForTheNextStart) {
  writeSet("DSET_MF");
  test::LogCapture log;
  Mf_DecoderSetCache cache;
  EXPECT_EQ("DSET_MF", cache.decoderSet());
  writeSet("DSET_DS");
  // The same cache object keeps its first answer although the registry has changed, and the counts
  // of 1 below confirm that there was no second read.
  EXPECT_EQ("DSET_MF", cache.decoderSet());
  EXPECT_EQ(1, log.count(log4cplus::INFO_LOG_LEVEL, "[mf]Mf_MatrixDecoderFactoryManager(): checking..."));
  EXPECT_EQ(1, log.count(log4cplus::INFO_LOG_LEVEL, "[mf]Mf_MatrixDecoderFactoryManager(): value: DSET_MF"));

  // A value of the wrong type needs a new cache to be noticed at all, since the first one no
  // longer looks. It gives an empty set and a warning instead of an exception.
  openRegKey("HKEY_CURRENT_USER", "Software\\Vantorel\\ZUR\\LocalConsole")->setInt("DecoderSet", 5);
  Mf_DecoderSetCache wrongType;
  EXPECT_EQ("", wrongType.decoderSet());
  EXPECT_TRUE(log.contains(log4cplus::WARN_LOG_LEVEL, "Invalid data in registry"));
}

// What a stream decoder makes of a fixture, as its sink keeps it.
template <typename Make>
test::StreamCollector runStream(const char* fixture, Make make) {
  test::Fixture f(fixture);
  test::StreamCollector out;
  // Declared after the sink it writes to, so the decoder is destroyed first and anything it still
  // delivers finds the sink alive.
  auto decoder = make(test::config(f.header.get()), &out);
  for (std::size_t i = 0; i < f.samples.size(); ++i) decoder->inputSample(f.sample(i));
  return out;
}

// The start-up's road with no decoder set: the run-time FFmpeg for H.264,
// the libjpeg plug-in for JPEG, xvid for MPEG-4; the pictures are the
// built-in decoders' own.
TEST_F(DecoderSetRegistry, WithNoSetTheStartUpRoadUsesTheRunTimeFFmpegTheJpegPlugInAndXvid) {
  installMfInterceptors();
  installMfInterceptors();  // a second call adds nothing
  Mf_setParameter("auxAsDefault", "yes");
  // Without the run-time libraries the selection would pass over the auxiliary FFmpeg, and the
  // type checks below would fail for a misleading reason.
  ASSERT_FALSE(Mf_AuxFFmpegLoader::instance().failed());

  test::StreamCollector out;
  auto header = test::header("FF_H264");
  EXPECT_TRUE(isA<ffaux::Mf_FFmpegDecodingStream>(createMediaStreamDecoder(test::config(header.get()), &out, &out)));
  // One header serves all the cases; a new config is made from it after each change of codec.
  header->Codec = "JPEG";
  EXPECT_TRUE((isA<Mf_JpegStreamDecoder<Mf_JpegIjgDecoder>>(createMediaStreamDecoder(test::config(header.get()), &out, &out))));
  header->Codec = "MPEG4";
  EXPECT_TRUE(isA<Mx3_MPEG4DecodingStream>(createMediaStreamDecoder(test::config(header.get()), &out, &out)));
  // No interceptor claims this codec, so the built-in FFmpeg stream must come back even with
  // everything installed.
  header->Codec = "FF_H263";
  EXPECT_TRUE(isA<Mx3_FFmpegDecodingStream>(createMediaStreamDecoder(test::config(header.get()), &out, &out)));

  test::FrameCollector site;
  header->Codec = "FF_H264";
  EXPECT_TRUE(isA<ffaux::Mf_FFmpegMatrixDecoder>(createMatrixDecoder(test::config(header.get()), &site)));
  header->Codec = "JPEG";
  EXPECT_TRUE(isA<Mf_JpegIjgDecoder>(createMatrixDecoder(test::config(header.get()), &site)));
  header->Codec = "MPEG4";
  EXPECT_TRUE(isA<Mx3_MPEG4MatrixDecoder>(createMatrixDecoder(test::config(header.get()), &site)));
  EXPECT_TRUE(isA<ffaux::Mf_FFAudioDecoder>(AudioDecoderFactoryManager::instance().create("PCMU")));

  const auto viaSet = runStream("h264.zur", [](auto c, auto* o) { return createMediaStreamDecoder(std::move(c), o, o); });
  // Opens the built-in decoder directly, because the creation function would now hand out the
  // auxiliary one for H.264.
  const auto builtIn = runStream("h264.zur", [](auto c, auto* o) {
    auto d = std::make_unique<Mx3_FFmpegDecodingStream>();
    d->open(std::move(c), o, o);
    return d;
  });
  // A fixed count first, so that two empty results cannot pass as equal.
  ASSERT_EQ(20u, viaSet.pictures().size());
  ASSERT_EQ(builtIn.pictures().size(), viaSet.pictures().size());
  for (std::size_t i = 0; i < builtIn.pictures().size(); ++i)
    EXPECT_EQ(builtIn.pictures()[i]->body.view(), viaSet.pictures()[i]->body.view()) << i;
}

}  // namespace
}  // namespace ks
