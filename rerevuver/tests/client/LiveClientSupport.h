// What the tests of zur-live share: the program started headless against
// the demo recorder, writing PPM snapshots of its window, and the demo
// recorder's pictures read back from the snapshot's cells.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testpeer/clips/ClipPicture.h"
#include "testsupport/ChildProgram.h"

namespace ks::lvtest {

// The size of a viewer's cell in zur-live's matrix.
inline constexpr int kCellW = 352;
inline constexpr int kCellH = 288;

// The luma of a binary PPM file; empty (width 0) when it cannot be read.
struct LumaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> luma;
};
LumaImage readPpmLuma(const std::string& path);

// What the cell of channel `channel` shows in a matrix `columns` cells
// wide; null when it holds no picture of the demo recorder.
std::optional<peer::PictureDigits> cellDigits(const LumaImage& image, int channel, int columns);

// zur-live headless on the recorder at `port` with the test account,
// `channels` viewers and a snapshot every half second in `snapshot`;
// `extra` adds options. Its output goes to `log`, its full log to `log` +
// ".full".
std::unique_ptr<test::ChildProgram> startLiveClient(int port, int channels, const std::string& snapshot,
                                                    const std::string& log,
                                                    const std::vector<std::string>& extra = {});

}  // namespace ks::lvtest
