/*
 * Checks when the stream clock hands out samples, using invented instants instead of the real
 * time, so the results don't depend on the machine's speed. Each test builds short clips, moves
 * time forward through take, and compares what was handed out and when the next sample is due.
 */
#include <gtest/gtest.h>

#include "testpeer/media/StreamClock.h"

namespace ks::peer {
namespace {

using namespace std::chrono_literals;

// 25 pictures a second and 8000 Hz audio in blocks of 320 (25 a second).
ChannelClips clipsOf(int frames, int audioBlocks) {
  ChannelClips c;
  c.video.fps = 25;
  for (int i = 0; i < frames; ++i) c.video.frames.push_back(ClipSample{"v" + std::to_string(i), i == 0, 0});
  if (audioBlocks) {
    c.audio = AudioClip{};
    c.audio->sampleRate = 8000;
    // 320 samples at 8000 Hz last 40 ms, the same as one picture at 25 fps.
    for (int i = 0; i < audioBlocks; ++i) c.audio->blocks.push_back(ClipSample{"a" + std::to_string(i), false, 320});
  }
  return c;
}

TEST(StreamClock, SendsPicturesAndAudioAtTheirRatesLoopingThroughTheClips) {
  const ChannelClips clips = clipsOf(3, 2);
  const auto start = StreamClock::Clock::time_point{} + 1h;
  StreamClock clock(clips, start);
  std::string sent;
  auto collect = [&](const StreamClock::Due& d) { sent += d.sample->bytes + " "; };
  clock.take(start, collect);
  EXPECT_EQ(sent, "v0 a0 ") << "pictures go first when both are due";
  sent.clear();
  clock.take(start + 39ms, collect);
  EXPECT_EQ(sent, "");
  EXPECT_EQ(clock.nextDue(), start + 40ms);
  clock.take(start + 120ms, collect);
  // The instants 40, 80 and 120 ms are due, the last one included. Three pictures and two blocks
  // loop separately, so v0 comes round together with a1.
  EXPECT_EQ(sent, "v1 a1 v2 a0 v0 a1 ");

  // Ten seconds of stream: 250 pictures and 250 blocks, evenly spread.
  StreamClock ten(clips, start);
  int video = 0, audio = 0;
  // Steps of 7 ms don't line up with the 40 ms period. The last samples are due at 249 * 40 = 9960
  // ms, before the final step at 9996.
  for (auto t = start; t < start + 10s; t += 7ms)
    ten.take(t, [&](const StreamClock::Due& d) {
      EXPECT_LE(d.at, t);
      EXPECT_GT(d.at + 40ms, t) << "nothing is sent late by more than a period";
      ++(d.audio ? audio : video);
    });
  EXPECT_EQ(video, 250);
  EXPECT_EQ(audio, 250);
}

TEST(StreamClock, AStalledThreadDelaysTheStreamInsteadOfBurstingTheBacklog) {
  const ChannelClips clips = clipsOf(5, 0);
  const auto start = StreamClock::Clock::time_point{} + 1h;
  StreamClock clock(clips, start);
  int sent = 0;
  auto count = [&](const StreamClock::Due&) { ++sent; };
  clock.take(start + 500ms, count);
  // Due at 0, 40, ... 480 ms, which makes 13.
  EXPECT_EQ(sent, 13) << "half a second behind is caught up";
  sent = 0;
  clock.take(start + 5s, count);
  EXPECT_EQ(sent, 1) << "four seconds behind: the next picture goes now, the rest in their time";
  // The schedule restarts from the late picture: 5040 ms, not the 520 ms that was next.
  EXPECT_EQ(clock.nextDue(), start + 5s + 40ms);
}

}  // namespace
}  // namespace ks::peer
