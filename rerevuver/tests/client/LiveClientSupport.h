// What the tests of zur-live share: the program started headless against
// the demo recorder, writing PPM snapshots of its window, and the demo
// recorder's pictures read back from the snapshot's cells.
#pragma once

#include <chrono>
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

// Empty when each of `channels` shows its own channel's live pictures in
// its cell of a matrix `columns` cells wide, else the first that does not.
std::string cellsWrong(const LumaImage& image, const std::vector<int>& channels, int columns);

// Reads `snapshot` as the program writes it until cellsWrong finds nothing
// wrong, the program ends or `limit` is up; what was wrong at the end, or
// empty. A loaded machine may take long to show every channel; only the
// limit, never the program's pace, ends the wait early.
std::string waitForCells(test::ChildProgram& client, const std::string& snapshot, const std::vector<int>& channels,
                         int columns, std::chrono::seconds limit = std::chrono::seconds(60));

// A duration for a run the test stops itself once it has seen what it
// needs: long enough never to be reached, and the run still timed, so that
// its verdict on the channels holds at the stop.
inline constexpr char kStoppedByTheTest[] = "3600";

// zur-live headless on the recorder at `port` with the test account,
// `channels` viewers and a snapshot every half second in `snapshot`;
// `extra` adds options. Its output goes to `log`, its full log to `log` +
// ".full".
std::unique_ptr<test::ChildProgram> startLiveClient(int port, int channels, const std::string& snapshot,
                                                    const std::string& log,
                                                    const std::vector<std::string>& extra = {});

}  // namespace ks::lvtest
