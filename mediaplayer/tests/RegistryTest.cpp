/*
 * Checks the registries that turn a name into a new decoder, and the conditions under which an
 * encoder opens. A lookup asks the interceptors first, then the factory registered under the exact
 * name, and gives null when neither answers. Built-in names are looked up in the process-wide
 * registries, while tests that register something use a local one, so they cannot disturb each
 * other. The fakes count through pointers to the test's own variables, because the registry takes
 * ownership of the fakes themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <typeinfo>

#include "mediaplayer/create/FallbackStreams.h"
#include "mediaplayer/ffmpeg/Mx3_FFmpegMatrixDecoder.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "mediaplayer/interfaces/MediaStreamEncoder.h"
#include "mediaplayer/jpeg/Mx3_JpegDecodingStream.h"
#include "mediaplayer/jpeg/Mx3_JpegMatrixDecoder.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "mediaplayer/xvid/Mx3_MPEG4DecodingStream.h"
#include "mediaplayer/xvid/Mx3_MPEG4MatrixDecoder.h"
#include "testsupport/Raised.h"

namespace ks {
namespace {

// Compares the dynamic type of the object exactly, so a class derived from T does not count, and
// null gives false.
template <typename T, typename P>
bool isA(const std::unique_ptr<P>& p) {
  return p && typeid(*p) == typeid(T);
}

TEST(DecoderRegistries, BuiltInNamesAreFoundExactlyAndCaseSensitively) {
  auto& frames = MatrixDecoderFactoryManager::instance();
  EXPECT_TRUE(isA<Mx3_JpegMatrixDecoder>(frames.create("JPEG")));
  EXPECT_TRUE(isA<Mx3_MPEG4MatrixDecoder>(frames.create("MPEG4")));
  for (const char* ff : {"FF_H263", "FF_MPEG4", "FF_H264"}) EXPECT_TRUE(isA<Mx3_FFmpegMatrixDecoder>(frames.create(ff))) << ff;
  // Names are not trimmed or folded: "JPEG " with a trailing space is as unknown as "ff_h264".
  for (const char* none : {"ff_h264", "", "FF_H261", "JPEG "}) EXPECT_FALSE(frames.create(none)) << '"' << none << '"';

  auto& streams = MediaStreamDecoderFactoryManager::instance();
  EXPECT_TRUE(isA<Mx3_JpegDecodingStream>(streams.create("JPEG")));
  EXPECT_TRUE(isA<Mx3_MPEG4DecodingStream>(streams.create("MPEG4")));
  // Known to the frame decoders above but not here: each registry has its own names.
  EXPECT_FALSE(streams.create("FF_H264"));
  EXPECT_FALSE(streams.create(""));
  EXPECT_FALSE(AudioDecoderFactoryManager::instance().create(""));
  EXPECT_FALSE(VideoPreviewProviderFactoryManager::instance().create("cam1"));
}

// A registry of its own, so the process-wide ones stay as built.
struct LocalRegistry : ObjectFactoryManager<MatrixDecoder> {};

struct FixedInterceptor : ObjectFactoryInterceptor<MatrixDecoder> {
  bool answer;
  int* asked;
  FixedInterceptor(bool a, int* n) : answer(a), asked(n) {}
  std::unique_ptr<MatrixDecoder> create(const std::string&) override {
    // Counted before answering, so a null answer shows up as a question too.
    ++*asked;
    return answer ? std::make_unique<DummyMatrixDecoder>() : nullptr;
  }
};

struct CountingFactory : ObjectFactoryT<MatrixDecoder> {
  int* made;
  explicit CountingFactory(int* n) : made(n) {}
  std::unique_ptr<MatrixDecoder> create(const std::string&) override {
    ++*made;
    return std::make_unique<Mx3_JpegMatrixDecoder>();
  }
};

TEST(DecoderRegistries, InterceptorsComeFirstAndANullAnswerLeavesTheNameToTheFactory) {
  int asked = 0, made = 0;
  LocalRegistry r;
  r.registerFactory("JPEG", std::make_unique<CountingFactory>(&made));
  // Added after the factory and still asked, so the order of registration does not decide who
  // comes first.
  r.addInterceptor(std::make_unique<FixedInterceptor>(false, &asked));
  EXPECT_TRUE(isA<Mx3_JpegMatrixDecoder>(r.create("JPEG")));
  EXPECT_EQ(1, asked);
  EXPECT_EQ(1, made);

  LocalRegistry taken;
  taken.registerFactory("JPEG", std::make_unique<CountingFactory>(&made));
  taken.addInterceptor(std::make_unique<FixedInterceptor>(true, &asked));
  EXPECT_TRUE(isA<DummyMatrixDecoder>(taken.create("JPEG")));
  // The counter is shared with the first registry, which brought it to 1; a call to this factory
  // would make it 2.
  EXPECT_EQ(1, made) << "the factory is not asked once an interceptor answered";
}

TEST(DecoderRegistries, ASecondRegistrationReplacesTheFirst) {
  LocalRegistry r;
  // The two factories make different types, so the type of the result tells which one was kept.
  r.registerFactory("MPEG4", std::make_unique<DefaultObjectFactoryT<MatrixDecoder, Mx3_MPEG4MatrixDecoder>>());
  r.registerFactory("MPEG4", std::make_unique<DefaultObjectFactoryT<MatrixDecoder, DummyMatrixDecoder>>());
  EXPECT_TRUE(isA<DummyMatrixDecoder>(r.create("MPEG4")));
}

struct ThrowingFactory : ObjectFactoryT<MatrixDecoder> {
  std::unique_ptr<MatrixDecoder> create(const std::string&) override { throw std::runtime_error("no"); }
};

TEST(DecoderRegistries, AFactoryThatThrowsLeavesTheRegistryUnlocked) {
  LocalRegistry r;
  r.registerFactory("bad", std::make_unique<ThrowingFactory>());
  EXPECT_THROW(r.create("bad"), std::runtime_error);
  // Another thread can still look up: the mutex was released.
  auto other = std::async(std::launch::async, [&] { return r.create("none") == nullptr; });
  // A mutex still held would keep the lookup from finishing, and the wait would time out instead
  // of reporting ready.
  ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(other.get());
}

struct NullEncoder : MediaStreamEncoder {
  int started = 0;
  void start() override { ++started; }
};

TEST(DecoderRegistries, EncodersOpenOnlyOnRawVideo) {
  NullEncoder e;
  // The calls go from the outermost check inwards: no config, no segment in it, wrong codec. Each
  // passes the checks before it, so the raised text shows which one stopped it.
  EXPECT_EQ("config_.get() && \"encoder config absent\"", test::raisedText([&] { e.open(nullptr, nullptr); }));
  EXPECT_EQ("config_->MediaSegment.get() && \"input MediaSegment absent\"",
            test::raisedText([&] { e.open(newMX_EncodeStreamRec(), nullptr); }));
  auto coded = newMX_EncodeStreamRec();
  coded->MediaSegment.reset(test::header("FF_H264"));
  EXPECT_EQ("config_->MediaSegment->Codec == \"RawVideo\" && \"input must be RawVideo\"",
            test::raisedText([&] { e.open(std::move(coded), nullptr); }));
  auto raw = newMX_EncodeStreamRec();
  raw->MediaSegment.reset(test::header("RawVideo"));
  e.open(std::move(raw), nullptr);
  // Four calls to open but one start, so the refused ones stopped before reaching it.
  EXPECT_EQ(1, e.started);
  // NullEncoder does not override inputSample, so this is the base's own refusal.
  EXPECT_EQ("0", test::raisedText([&] { e.inputSample(nullptr); }));
}

}  // namespace
}  // namespace ks
