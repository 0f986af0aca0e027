// zur-live end to end against the demo recorder, headless: its snapshot of
// the matrix shows each channel's own live pictures in its cell, the
// recorder's events are printed, and it stops by itself after its duration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "rerevuver/tests/LiveViewTestSupport.h"
#include "testpeer/clips/ClipPicture.h"
#include "testsupport/ChildProgram.h"

namespace ks {
namespace {

constexpr int kCellW = 352;
constexpr int kCellH = 288;

// The luma of a binary PPM file, or empty.
struct LumaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> luma;
};

LumaImage readPpmLuma(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  LumaImage image;
  if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return image;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return image;
  image.width = w;
  image.height = h;
  image.luma.resize(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < image.luma.size(); ++i)
    image.luma[i] = static_cast<std::uint8_t>((77 * rgb[3 * i] + 150 * rgb[3 * i + 1] + 29 * rgb[3 * i + 2]) >> 8);
  return image;
}

TEST(LiveClient, ItsSnapshotShowsEveryChannelInItsCellAndItStopsAfterItsDuration) {
  // Pictures of the cells' size, so each cell shows its channel unscaled.
  lvtest::RecorderUnderTest recorder(
      {"--channels", "4", "--size", "352x288", "--fps", "10", "--audio-channels", "2", "--event-interval", "0.5"});
  ASSERT_GT(recorder.port(), 0);
  const std::string dir = std::filesystem::temp_directory_path() / ("zur-live-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string snapshot = dir + "/viewers.ppm";
  ::setenv("ZUR_RECORDER_PASSWORD", lvtest::kPassword, 1);
  // Headless whatever the test's surroundings.
  ::unsetenv("DISPLAY");
  test::ChildProgram client(test::besideTestProgram("tools/zur-live"),
                            {"--port", std::to_string(recorder.port()), "--user", lvtest::kUser, "--seconds", "12",
                             "--snapshot", snapshot, "--snapshot-every", "1"},
                            dir + "/log");
  ASSERT_TRUE(client.started());
  EXPECT_EQ(client.waitExit(60000), 0) << client.output();
  const std::string out = client.output();
  EXPECT_NE(out.find("event: UserAuthorized"), std::string::npos) << out;
  EXPECT_NE(out.find("event: SetDeviceInfo"), std::string::npos) << out;
  EXPECT_NE(out.find("snapshot of the viewers every 1 s in " + snapshot), std::string::npos) << out;
  EXPECT_NE(out.find("12 s are up, stopping"), std::string::npos) << out;
  // The password never reaches the console.
  EXPECT_EQ(out.find(std::string("Password='") + lvtest::kPassword + "'"), std::string::npos);

  const LumaImage image = readPpmLuma(snapshot);
  ASSERT_EQ(image.width, 2 * kCellW) << out;
  ASSERT_EQ(image.height, 2 * kCellH);
  for (int ch = 1; ch <= 4; ++ch) {
    const int x = (ch - 1) % 2 * kCellW, y = (ch - 1) / 2 * kCellH;
    const std::optional<peer::PictureDigits> d =
        peer::readPictureDigits(image.luma.data() + static_cast<std::size_t>(y) * image.width + x, kCellW, kCellH,
                                image.width);
    ASSERT_TRUE(d) << "cell of channel " << ch << "\n" << out;
    EXPECT_EQ(d->channel, ch);
    EXPECT_GT(d->frame, 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ks
