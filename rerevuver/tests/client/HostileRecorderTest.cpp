// zur-live facing a recorder that misbehaves on purpose: the demo recorder
// gives one hostile answer (a body or attribute without end, escapes,
// lying, absent or absurd sizes, garbled pictures, floods, deep nesting, a stall, a
// huge rejection) on its second channel or its control connection. Through
// it the client keeps its memory within the limits the test sets, its
// other channel keeps playing (read from the snapshot's pixels) and a
// signal still stops it at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qcfloader/settings/LoaderSettings.h"
#include "rerevuver/tests/LiveViewTestSupport.h"
#include "rerevuver/tests/client/LiveClientSupport.h"
#include "testsupport/TempDir.h"

namespace ks::lvtest {
namespace {

using Clock = std::chrono::steady_clock;
using Settings = std::vector<std::pair<std::string, std::string>>;

// The edge limits the test lowers, so a connection that crosses one does so
// after a megabyte, not after the default's many.
constexpr const char kLimit[] = "1048576";
// What the client may grow by while it faces the answer: a few times the
// lowered limits, room for the decoders' pictures, nothing per byte sent.
constexpr long kGrowthKb = 64 * 1024;
// What its console may have written by the end: the usual lines, and
// rate-limited lines of what went wrong, never every event or warning.
constexpr std::uintmax_t kOutputBytes = 512 * 1024;
// A stop that does not wait for the answer to end: the answer goes on for
// the whole run, which is far longer. The user's second is a figure of the
// release build on a quiet machine; a sanitized client on a loaded machine
// still finishes the read it is in and the pictures that came in it.
constexpr int kStopMs = 30000;

struct HostileCase {
  std::string answer;                 // the recorder's --hostile
  std::vector<std::string> recorder;  // further options of the recorder
  Settings settings;                  // of zur-live, besides the lowered limits
  std::string clientSees;             // a line of zur-live's it causes; empty: none in particular
  int stopSignal = SIGTERM;
};

// Names the case in a failure, instead of its bytes.
void PrintTo(const HostileCase& k, std::ostream* os) { *os << k.answer; }

std::string caseName(const ::testing::TestParamInfo<HostileCase>& info) {
  std::string name;
  bool upper = true;
  for (char c : info.param.answer + (info.param.recorder.empty() ? "" : "-" + info.param.recorder.back())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

// Sets the variables for a program started meanwhile, then puts back what
// was there.
class ScopedSettings {
 public:
  explicit ScopedSettings(const Settings& settings) {
    for (const auto& [name, value] : settings) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedSettings() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class HostileRecorder : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRecorder, TheClientKeepsItsMemoryItsOtherChannelAndItsStop) {
  const HostileCase& k = GetParam();
  std::vector<std::string> args = {"--channels",   "2",    "--size",  "352x288", "--fps",   "10",
                                   "--audio",      "none", "--hostile", k.answer + "@1", "--hostile-channel", "2"};
  args.insert(args.end(), k.recorder.begin(), k.recorder.end());
  RecorderUnderTest recorder(args);
  ASSERT_GT(recorder.port(), 0);
  test::TempDir tmp("zur-live-hostile");
  const std::string dir = tmp.dir().string();
  const std::string snapshot = dir + "/viewers.ppm";

  Settings env = {{settings::kElementBytes.environment, kLimit},
                  {settings::kBinaryBytes.environment, kLimit},
                  // Lost connections come back at once. A connection is
                  // dropped for its silence only where that is the case's
                  // subject: a loaded machine starves an honest recorder, or
                  // one busy with its answer, for seconds.
                  {settings::kKeepAliveMs.environment, "100"},
                  {settings::kReconnectMs.environment, "100"},
                  {settings::kSilenceMs.environment, "600000"}};
  env.insert(env.end(), k.settings.begin(), k.settings.end());
  // The sanitizer's quarantine of freed memory would count as growth.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=16");
  std::unique_ptr<test::ChildProgram> client;
  {
    ScopedSettings scoped(env);
    // The lines a case looks for may be INFO ones.
    client = startLiveClient(recorder.port(), 2, snapshot, dir + "/log", {"--seconds", "600", "--verbose"});
  }
  ASSERT_TRUE(client->started());

  auto channelOne = [&]() -> int {
    const std::optional<peer::PictureDigits> d = cellDigits(readPpmLuma(snapshot), 1, 2);
    return d && d->channel == 1 ? d->frame : -1;
  };
  auto waitUntil = [&](const std::function<bool()>& done, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (Clock::now() > end || client->waitExit(0) != -1) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  ASSERT_TRUE(waitUntil([&] { return channelOne() >= 0; }, 60)) << client->output();
  ASSERT_TRUE(waitUntil([&] { return recorder.log().find("hostile: " + k.answer) != std::string::npos; }, 30))
      << recorder.log();

  // While the answer goes on: the other channel's pictures move on, and
  // the client does not grow with what the recorder sends. Memory is
  // watched for 3 s at least, and until the other channel has shown three
  // pictures, which a sanitized client slowed by a loaded machine may take
  // long to do over a flood: only a channel that shows no new picture in a
  // minute has stood still.
  const long before = client->statusKb("VmRSS");
  long peak = before;
  std::set<int> frames;
  const auto start = Clock::now();
  for (auto now = start; now < start + std::chrono::seconds(60); now = Clock::now()) {
    if (now > start + std::chrono::seconds(3) && frames.size() >= 3) break;
    if (const int f = channelOne(); f >= 0) frames.insert(f);
    peak = std::max(peak, client->statusKb("VmRSS"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(frames.size(), 3u) << "channel 1 stood still\n" << client->output();
  EXPECT_LT(peak - before, kGrowthKb) << before << " kB before the answer, " << peak << " kB at most";
  // The client reaches a limit once it has read so far into the answer,
  // which a loaded machine may take long to send and to read.
  if (!k.clientSees.empty()) {
    EXPECT_TRUE(waitUntil([&] { return client->count(k.clientSees) > 0; }, 60)) << client->output();
  }

  // A signal stops it while the answer still goes on. Whether channel 2
  // showed a picture before the answer began, or through a flood, is a race
  // a loaded machine may lose, and the run's verdict on it is no part of
  // this test: the run ends with 0, or with 1 for that alone.
  const auto signalled = Clock::now();
  ASSERT_TRUE(client->signal(k.stopSignal));
  const std::string stopped = "zur-live: stopped (0)\n", noPicture = "zur-live: no picture from channel 2\n";
  const auto said = [&] {
    const std::string out = client->output();
    return out.find(stopped) != std::string::npos || out.find(noPicture) != std::string::npos;
  };
  EXPECT_TRUE(waitUntil(said, 2 * kStopMs / 1000) || said()) << client->output();
  const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
  EXPECT_LT(stopMs, kStopMs) << "it took " << stopMs << " ms to stop";
  EXPECT_EQ(client->count(" s are up, stopping"), 0) << "the signal did not stop the run\n" << client->output();
  const int status = client->waitExit(30000);
  const std::string out = client->output();
  const auto blank = out.find(noPicture);
  // The failures are said one a line, the pictures' first.
  const bool onlyChannel2 =
      blank != std::string::npos && out.find("zur-live: ", blank + noPicture.size()) == std::string::npos;
  EXPECT_TRUE((status == 0 && out.find(stopped) != std::string::npos) || (status == 1 && onlyChannel2))
      << status << "\n" << out;
  EXPECT_LT(std::filesystem::file_size(dir + "/log"), kOutputBytes);
}

const HostileCase kCases[] = {
    {"huge-body", {}, {}, "(BinaryBytes)", SIGTERM},
    {"huge-attribute", {}, {}, "(ElementBytes)", SIGINT},
    {"escape-attribute", {}, {}, "(ElementBytes)", SIGTERM},
    {"lying-sizes", {}, {}, "", SIGINT},
    {"absent-sizes", {}, {}, "", SIGTERM},
    {"empty-bodies", {}, {}, "", SIGTERM},
    {"absurd-sizes", {}, {}, "", SIGINT},
    {"corrupt-video", {}, {}, "", SIGTERM},
    {"corrupt-video", {"--channel", "2:jpeg"}, {}, "", SIGINT},
    {"sample-flood", {}, {}, "", SIGTERM},
    {"deep-nesting", {}, {}, "element nesting deeper than 1000 levels", SIGINT},
    // Said at WARN, which shows without --verbose too; the stalled
    // connection is dropped after 3 s of silence.
    {"stall",
     {},
     {{settings::kSilenceMs.environment, "3000"}},
     "WARN  S02: the media connection of channel 2 is dropped: nothing received for ",
     SIGTERM},
    {"event-flood", {}, {}, "", SIGINT},
    {"many-channels", {}, {}, "", SIGTERM},
    // The rejection must reach the client whole, so its element limit is
    // the default one here.
    {"reject-login", {}, {{settings::kElementBytes.environment, "33554432"}}, "Login rejected", SIGINT},
};

INSTANTIATE_TEST_SUITE_P(Answers, HostileRecorder, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace ks::lvtest
