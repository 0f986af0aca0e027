/*
 * Judges zur-live by the pixels it writes: a snapshot is parsed to luma, one channel's cell is
 * addressed in it by offset and row stride, and the digits read there give channel and frame. Each
 * step hands failure on as an empty value, so a missing or half-written snapshot becomes a
 * message, and waitForCells reads again. Nothing is kept between calls, but startLiveClient
 * changes the test process's own environment, which the child takes over, and leaves it changed.
 */
#include "rerevuver/tests/client/LiveClientSupport.h"

#include <stdlib.h>

#include <fstream>
#include <thread>

#include "rerevuver/tests/LiveViewTestSupport.h"

namespace ks::lvtest {

LumaImage readPpmLuma(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // The one whitespace byte that ends the header; left unread, it would shift every sample by a
  // byte.
  in.get();
  LumaImage image;
  if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return image;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  // The sizes are set only after a full read, so a truncated file still returns width 0.
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return image;
  image.width = w;
  image.height = h;
  image.luma.resize(static_cast<std::size_t>(w) * h);
  // The weights add up to 256, so white stays 255: 256 * 255 >> 8.
  for (std::size_t i = 0; i < image.luma.size(); ++i)
    image.luma[i] = static_cast<std::uint8_t>((77 * rgb[3 * i] + 150 * rgb[3 * i + 1] + 29 * rgb[3 * i + 2]) >> 8);
  return image;
}

std::optional<peer::PictureDigits> cellDigits(const LumaImage& image, int channel, int columns) {
  // Channels count from 1, row by row: channel 3 in 2 columns gives x = 0, y = 288.
  const int x = (channel - 1) % columns * kCellW, y = (channel - 1) / columns * kCellH;
  // Also turns away the empty image, before its data is pointed into.
  if (x + kCellW > image.width || y + kCellH > image.height) return std::nullopt;
  return peer::readPictureDigits(image.luma.data() + static_cast<std::size_t>(y) * image.width + x, kCellW, kCellH,
                                 image.width);
}

std::string cellsWrong(const LumaImage& image, const std::vector<int>& channels, int columns) {
  if (image.width <= 0) return "no snapshot";
  for (const int ch : channels) {
    const std::optional<peer::PictureDigits> d = cellDigits(image, ch, columns);
    if (!d) return "no picture in the cell of channel " + std::to_string(ch);
    if (d->channel != ch || d->frame <= 0)
      return "channel " + std::to_string(d->channel) + " frame " + std::to_string(d->frame) + " in the cell of channel " +
             std::to_string(ch);
  }
  return {};
}

std::string waitForCells(test::ChildProgram& client, const std::string& snapshot, const std::vector<int>& channels,
                         int columns, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looked at once more after the program ended or the time ran out: the
    // last snapshot may have come meanwhile.
    const bool last = client.waitExit(0) != -1 || std::chrono::steady_clock::now() > end;
    std::string wrong = cellsWrong(readPpmLuma(snapshot), channels, columns);
    if (wrong.empty() || last) return wrong;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::unique_ptr<test::ChildProgram> startLiveClient(int port, int channels, const std::string& snapshot,
                                                    const std::string& log, const std::vector<std::string>& extra) {
  ::setenv("ZUR_RECORDER_PASSWORD", kPassword, 1);
  // Headless whatever the test's surroundings.
  ::unsetenv("DISPLAY");
  std::vector<std::string> args = {"--port",     std::to_string(port), "--user",         kUser,
                                   "--channels", std::to_string(channels), "--snapshot", snapshot,
                                   "--snapshot-every", "0.5", "--log", log + ".full"};
  // Last, so that a test can repeat an option set above, as with --snapshot-every.
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<test::ChildProgram>(test::besideTestProgram("tools/zur-live"), args, log);
}

}  // namespace ks::lvtest
