#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "platform/jpeg/Ijl.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using test::Bytes;
using test::Fixture;
using test::StreamCollector;

struct JpegRun {
  StreamCollector out;
  std::unique_ptr<MediaStreamDecoder> decoder;
  explicit JpegRun(std::int32_t bufferType = 0) {
    auto h = test::header("JPEG");
    decoder = createMediaStreamDecoder(test::config(h.get(), bufferType), &out, &out);
  }
};

// Rows are exactly 3 x width bytes apart, whatever the subsampling: the
// layout "BGR888/C3" is read with downstream.
TEST(JpegStream, PicturesAreBgrRowsOfThreeBytesPerPixel) {
  struct Case {
    int w, h, subsampling;
  };
  for (const Case& c : {Case{640, 480, ijl::IJL_422}, Case{641, 480, ijl::IJL_422}, Case{640, 480, ijl::IJL_411}}) {
    JpegRun run;
    auto s = test::sample(1, 77, test::jpegPicture(c.w, c.h, c.subsampling));
    s->Segment = "7";
    run.decoder->inputSample(std::move(s));
    ASSERT_EQ(1u, run.out.samples.size()) << c.w;
    const MediaSampleRec& pic = *run.out.samples[0];
    EXPECT_EQ(static_cast<std::size_t>(c.w) * 3 * c.h, pic.body.size()) << c.w;
    EXPECT_EQ(0, pic.F) << "the output's kind stays 0";
    EXPECT_EQ(77, pic.T);
    EXPECT_EQ("7", pic.Segment);
    ASSERT_EQ(1u, run.out.segments.size());
    EXPECT_EQ("BGR888/C3", run.out.segments[0]->RawVideo->Format);
    EXPECT_EQ(c.w, run.out.segments[0]->RawVideo->Width);
  }
}

// Audio samples of a mixed stream are no JPEG: they go on untouched, like
// control samples.
TEST(JpegStream, AnnouncesOnlyWhenTheSizeChangesAndPassesControlAndAudioSamples) {
  test::LogCapture log;
  JpegRun run(1);
  run.decoder->inputSample(test::sample(0, 1, test::jpegPicture(64, 48, ijl::IJL_411)));
  run.decoder->inputSample(test::sample(0, 2, test::jpegPicture(64, 48, ijl::IJL_411)));
  run.decoder->inputSample(test::controlSample(3));
  run.decoder->inputSample(test::sample(50, 3, "\xff\xf1 some audio"));
  run.decoder->inputSample(test::sample(0, 3, test::jpegPicture(32, 48, ijl::IJL_411)));
  EXPECT_EQ((std::vector<std::string>{"segment", "picture1", "sample", "end", "picture1", "sample", "end", "sample", "end",
                                      "sample", "end", "segment", "picture1", "sample", "end"}),
            run.out.events);
  ASSERT_EQ(5u, run.out.samples.size());
  EXPECT_EQ(50, run.out.samples[3]->F);
  EXPECT_EQ("\xff\xf1 some audio", run.out.samples[3]->body.view());
  EXPECT_EQ(0, log.count(log4cplus::ERROR_LOG_LEVEL, ""));
}

class JpegStreamErrors : public test::TempDirTest {};

TEST_F(JpegStreamErrors, RejectedPicturesAreSavedToErrJpgAndDecodingGoesOn) {
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(path(""));
  test::LogCapture log;
  JpegRun run(1);
  std::string cut = test::jpegPicture(320, 240, ijl::IJL_411);
  cut.resize(cut.size() * 3 / 4);
  auto damaged = test::sample(0, 1, cut);
  damaged->WM.reset(newMR_WatermarkRec());
  run.decoder->inputSample(std::move(damaged));
  EXPECT_EQ(cut, get("err.jpg"));
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "ijlRes == IJL_OK && \"Cannot read image data from, error image saved to 'err.jpg'\": "));
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "IJL decode failed: "));

  run.decoder->inputSample(test::sample(0, 2, "no picture"));
  EXPECT_TRUE(log.contains(log4cplus::ERROR_LOG_LEVEL, "ijlRead( &image, IJL_JBUFF_READPARAMS ) == IJL_OK && \"Cannot read JPEG file header, size: \": 10"));
  EXPECT_TRUE(run.out.events.empty()) << "no output and no end of run for failed samples";

  run.decoder->inputSample(test::sample(0, 4, test::jpegPicture(64, 64, ijl::IJL_411)));
  EXPECT_EQ((std::vector<std::string>{"segment", "picture1", "sample", "end"}), run.out.events);
  std::filesystem::current_path(here);
}

// The saved picture is a peer's bytes, written into the folder the program
// runs in, where another user may have planted a link or a fifo at its
// name: either is refused and left as it was, neither the link's file nor
// the fifo's reader gets the picture, and the warning says why. The fifo
// has a reader, so that a write into it would not wait. Only the user's own
// file takes it, for the user alone.
TEST_F(JpegStreamErrors, ErrJpgIsTheUsersAloneWhateverIsAtItsName) {
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(path(""));
  std::string cut = test::jpegPicture(320, 240, ijl::IJL_411);
  cut.resize(cut.size() * 3 / 4);
  put("victim", "a file of the victim's");
  struct Case {
    const char* what;
    const char* reason;  // null: written
  };
  for (const Case& c : {Case{"a link", "it is a link, and a file of the user's is never written through one"},
                        Case{"a fifo", "it is not a regular file"}, Case{"the user's file", nullptr}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path("err.jpg"));
    int reader = -1;
    const std::string kind = c.what;
    if (kind == "a fifo") {
      ASSERT_EQ(::mkfifo("err.jpg", 0666), 0);
      reader = ::open("err.jpg", O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else if (kind == "a link") {
      ASSERT_EQ(::symlink(path("victim").c_str(), "err.jpg"), 0);
    } else {
      put("err.jpg", "an older picture");
      ::chmod("err.jpg", 0644);
    }
    test::LogCapture log;
    JpegRun run(1);
    run.decoder->inputSample(test::sample(0, 1, cut));
    EXPECT_TRUE(get("victim") == "a file of the victim's") << "written through a link";
    if (reader >= 0) {
      char byte;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the fifo";
      ::close(reader);
    }
    struct stat st {};
    ASSERT_EQ(::lstat("err.jpg", &st), 0);
    if (c.reason) {
      EXPECT_TRUE(log.contains(log4cplus::WARN_LOG_LEVEL, std::string("Unable to save error image err.jpg: ") + c.reason));
      EXPECT_EQ(st.st_mode & S_IFMT, kind == "a fifo" ? S_IFIFO : S_IFLNK) << "what was at the name was replaced";
      continue;
    }
    // Read only when it is a file: a fifo would hold the test.
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(get("err.jpg") == cut);
  }
  std::filesystem::current_path(here);
}

TEST(JpegStream, PicturesMatchFfmpegsDecodeAbove45dB) {
  Fixture f("mjpeg.zur");
  const Bytes ref = test::ffmpegDecode(f.elementaryStream(), "mjpeg", "bgr24");
  if (ref.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  JpegRun run;
  for (const auto& s : f.samples) run.decoder->inputSample(s->clone());
  const auto pics = run.out.pictures();
  const std::size_t n = 320 * 240 * 3;
  ASSERT_EQ(ref.size() / n, pics.size());
  for (std::size_t i = 0; i < pics.size(); ++i)
    EXPECT_GE(test::psnr(ref.data() + i * n, test::bodyBytesOf(*pics[i]), n), 45.0) << i;
}

}  // namespace
}  // namespace ks
