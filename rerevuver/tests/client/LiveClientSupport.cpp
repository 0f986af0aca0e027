#include "rerevuver/tests/client/LiveClientSupport.h"

#include <stdlib.h>

#include <fstream>

#include "rerevuver/tests/LiveViewTestSupport.h"

namespace ks::lvtest {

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

std::optional<peer::PictureDigits> cellDigits(const LumaImage& image, int channel, int columns) {
  const int x = (channel - 1) % columns * kCellW, y = (channel - 1) / columns * kCellH;
  if (x + kCellW > image.width || y + kCellH > image.height) return std::nullopt;
  return peer::readPictureDigits(image.luma.data() + static_cast<std::size_t>(y) * image.width + x, kCellW, kCellH,
                                 image.width);
}

std::unique_ptr<test::ChildProgram> startLiveClient(int port, int channels, const std::string& snapshot,
                                                    const std::string& log, const std::vector<std::string>& extra) {
  ::setenv("ZUR_RECORDER_PASSWORD", kPassword, 1);
  // Headless whatever the test's surroundings.
  ::unsetenv("DISPLAY");
  std::vector<std::string> args = {"--port",     std::to_string(port), "--user",         kUser,
                                   "--channels", std::to_string(channels), "--snapshot", snapshot,
                                   "--snapshot-every", "0.5", "--log", log + ".full"};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<test::ChildProgram>(test::besideTestProgram("tools/zur-live"), args, log);
}

}  // namespace ks::lvtest
