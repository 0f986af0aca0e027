/*
 * Drives the waveOut calls against a null device, so sound output is checked without hardware: by
 * buffer flags, by completion callbacks, by return codes and by the WAV file the device dumps. A
 * buffer goes through prepare, write, a wait for WHDR_DONE, and unprepare, and the device is
 * closed last. The dump is read only after that close. Samples carry their block's number, which
 * lets a test see from the file alone that blocks came out in order. Device speed and forced
 * failures are set through audiotest and are shared by the whole program, so the fixture clears
 * them around each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioTesting.h"
#include "platform/audio/WaveOut.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace ks::win {
namespace {

using namespace std::chrono_literals;

// The derived fields must agree with each other: mono at 8000 Hz gives 2 bytes per frame and 16000
// bytes per second, so a 1600-byte block lasts 100 ms.
WAVEFORMATEX pcm16(DWORD rate, WORD channels = 1) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(2 * channels);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// A buffer whose 16-bit samples all hold its number.
struct Block {
  Block(int n, std::size_t bytes) : data(bytes) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      // Low byte first, as 16-bit PCM is stored: n = 300 gives the bytes 0x2C, 0x01.
      data[i] = static_cast<char>(n);
      data[i + 1] = static_cast<char>(n >> 8);
    }
    // The header points into this block's own data, so the block has to outlive its time in the
    // queue.
    hdr.lpData = data.data();
    hdr.dwBufferLength = static_cast<DWORD>(bytes);
  }
  std::vector<char> data;
  WAVEHDR hdr;
};

// Gathers finished headers in callback order. The lock is there because callbacks may arrive on
// another thread while the test polls count(); the object must outlive the open device, which
// holds its address as the instance value.
struct Completions {
  std::mutex mutex;
  std::vector<WAVEHDR*> done;
  static void proc(HWAVEOUT, UINT msg, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t) {
    if (msg != WOM_DONE) return;
    auto* self = reinterpret_cast<Completions*>(instance);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->done.push_back(reinterpret_cast<WAVEHDR*>(p1));
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return done.size();
  }
};

class WaveOutTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    audiotest::clear();
    audiotest::useNullDevice(true);
  }
  void TearDown() override {
    audiotest::clear();
    TempDirTest::TearDown();
  }
  // Without a Completions the device is opened with no callback, and the test has to poll the
  // header flags instead.
  HWAVEOUT open(const WAVEFORMATEX& f, Completions* c = nullptr) {
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, c ? reinterpret_cast<std::uintptr_t>(&Completions::proc) : 0,
                          reinterpret_cast<std::uintptr_t>(c), c ? CALLBACK_FUNCTION : CALLBACK_NULL),
              MMSYSERR_NOERROR);
    return h;
  }
  static void queue(HWAVEOUT h, Block& b) { queue(h, b.hdr); }
  // A failed ASSERT here ends only this helper, not the test that called it.
  static void queue(HWAVEOUT h, WAVEHDR& hdr) {
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // The 16-bit samples of a WAV file after its 44-byte header.
  std::vector<std::int16_t> samples(const std::string& file) {
    const std::string wav = get(file);
    std::vector<std::int16_t> out((wav.size() - 44) / 2);
    std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
    return out;
  }
};

TEST_F(WaveOutTest, TenSecondsPlayInOrderWithEveryBlockDone) {
  audiotest::setNullDeviceSpeed(40);
  audiotest::setWavDump(path("out.wav"));
  Completions c;
  HWAVEOUT h = open(pcm16(8000), &c);
  // 100 blocks of 100 ms, written 17 at a time as a renderer does.
  std::vector<std::unique_ptr<Block>> blocks;
  // Held by pointer so that each header keeps its address while the vector grows; that address is
  // what the device queues and hands back.
  for (int i = 0; i < 100; ++i) blocks.push_back(std::make_unique<Block>(i, 1600));
  std::size_t written = 0;
  // The polled condition also feeds the device: after 3 completions it writes until 20 blocks are
  // out, keeping at most 17 unfinished.
  ASSERT_TRUE(test::eventually([&] {
    while (written < blocks.size() && written < c.count() + 17) queue(h, *blocks[written++]);
    return c.count() == blocks.size();
  }));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(c.done[i], &blocks[i]->hdr);
    // An exact match, so WHDR_INQUEUE must be gone while WHDR_PREPARED stays until unprepare.
    EXPECT_EQ(blocks[i]->hdr.dwFlags.load(), WHDR_DONE | WHDR_PREPARED);
  }
  for (auto& b : blocks) waveOutUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR));
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  const auto s = samples("out.wav");
  ASSERT_EQ(s.size(), 80000u);
  // Each block holds 800 samples, so this looks at the first of each: sample 1600 must be 2.
  for (std::size_t i = 0; i < s.size(); i += 800) ASSERT_EQ(s[i], static_cast<std::int16_t>(i / 800));
}

TEST_F(WaveOutTest, DoneIsSetOnlyAfterTheBufferHadItsTimeToPlay) {
  audiotest::setNullDeviceSpeed(1);
  HWAVEOUT h = open(pcm16(8000));
  Block b(1, 1600);  // 100 ms
  // Taken before the write, so the measured time includes all of the playing; 95 ms leaves a
  // little slack below the nominal 100.
  const auto start = std::chrono::steady_clock::now();
  queue(h, b);
  EXPECT_TRUE(b.hdr.dwFlags & WHDR_INQUEUE);
  ASSERT_TRUE(test::eventually([&] { return (b.hdr.dwFlags & WHDR_DONE) != 0; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);
  EXPECT_FALSE(b.hdr.dwFlags & WHDR_INQUEUE);
  waveOutUnprepareHeader(h, &b.hdr, sizeof(WAVEHDR));
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, ResetReturnsQueuedBuffersAndCloseMidStreamIsClean) {
  audiotest::setNullDeviceSpeed(1);
  Completions c;
  HWAVEOUT h = open(pcm16(8000), &c);
  std::vector<std::unique_ptr<Block>> blocks;
  for (int i = 0; i < 5; ++i) {
    blocks.push_back(std::make_unique<Block>(i, 16000));  // a second each
    queue(h, *blocks.back());
  }
  // Five seconds are queued at speed 1, so both calls meet buffers that are still waiting.
  EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(h, &blocks[0]->hdr, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  // Checked with no wait: reset must have reported all five buffers by the time it returns.
  EXPECT_EQ(c.count(), 5u);
  for (auto& b : blocks) {
    EXPECT_EQ(b->hdr.dwFlags.load(), WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(waveOutUnprepareHeader(h, &b->hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  // The device plays on after a reset.
  audiotest::setNullDeviceSpeed(50);
  Block more(9, 160);
  queue(h, more);
  ASSERT_TRUE(test::eventually([&] { return (more.hdr.dwFlags & WHDR_DONE) != 0; }));
  waveOutUnprepareHeader(h, &more.hdr, sizeof(WAVEHDR));
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutTest, FailuresLeaveTheBufferUnqueuedAndPlayingGoesOn) {
  audiotest::setNullDeviceSpeed(50);
  HWAVEOUT h = open(pcm16(8000));
  Block a(1, 160), b(2, 160);
  audiotest::failPrepare(1);
  EXPECT_EQ(waveOutPrepareHeader(h, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOMEM);
  EXPECT_EQ(a.hdr.dwFlags.load(), 0u);
  EXPECT_EQ(waveOutWrite(h, &a.hdr, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
  ASSERT_EQ(waveOutPrepareHeader(h, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  audiotest::failWrite(1);
  EXPECT_EQ(waveOutWrite(h, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_ERROR);
  // A failed write leaves the header prepared and out of the queue, so the same header can be
  // written again without preparing it anew.
  EXPECT_EQ(a.hdr.dwFlags.load(), WHDR_PREPARED);
  ASSERT_EQ(waveOutWrite(h, &a.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  queue(h, b);
  ASSERT_TRUE(test::eventually([&] { return (b.hdr.dwFlags & WHDR_DONE) != 0; }));
  // Waiting for b is enough, since a was queued first and buffers finish in order.
  EXPECT_TRUE(a.hdr.dwFlags & WHDR_DONE);
  waveOutUnprepareHeader(h, &a.hdr, sizeof(WAVEHDR));
  waveOutUnprepareHeader(h, &b.hdr, sizeof(WAVEHDR));
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, FormatsAreCheckedAndG711PlaysAsLinearPcm) {
  struct Case {
    WORD tag, channels, bits, align;
    MMRESULT expect;
  } cases[] = {{WAVE_FORMAT_PCM, 1, 16, 2, MMSYSERR_NOERROR}, {WAVE_FORMAT_PCM, 2, 8, 2, MMSYSERR_NOERROR},
               {WAVE_FORMAT_ALAW, 1, 8, 1, MMSYSERR_NOERROR},   {WAVE_FORMAT_MULAW, 1, 8, 1, MMSYSERR_NOERROR},
               {131, 1, 8, 1, WAVERR_BADFORMAT},                 {WAVE_FORMAT_PCM, 1, 16, 4, WAVERR_BADFORMAT},
               {WAVE_FORMAT_PCM, 3, 16, 6, WAVERR_BADFORMAT},    {WAVE_FORMAT_ALAW, 1, 16, 2, WAVERR_BADFORMAT}};
  // The alignment has to equal channels times bits over 8, so mono 16-bit passes with 2 and fails
  // with 4. Three channels fail even with a matching 6. The query flag asks about the format only,
  // which is why no handle is passed.
  for (const Case& c : cases) {
    WAVEFORMATEX f;
    f.wFormatTag = c.tag;
    f.nChannels = c.channels;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = c.bits;
    f.nBlockAlign = c.align;
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY), c.expect) << c.tag;
  }
  audiotest::setNullDeviceSpeed(50);
  audiotest::setWavDump(path("g711.wav"));
  WAVEFORMATEX alaw{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0};
  HWAVEOUT h = open(alaw);
  // A-law 0xD5 and 0x55 are the smallest positive and negative steps; 0x2A the most negative.
  std::vector<char> bytes = {char(0xD5), char(0x55), char(0x2A)};
  WAVEHDR hdr;
  hdr.lpData = bytes.data();
  hdr.dwBufferLength = 3;
  queue(h, hdr);
  ASSERT_TRUE(test::eventually([&] { return (hdr.dwFlags & WHDR_DONE) != 0; }));
  waveOutUnprepareHeader(h, &hdr, sizeof(WAVEHDR));
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  // Each input byte becomes one 16-bit sample. For 0x2A, XOR with 0x55 gives 0x7F: sign bit clear
  // means negative, segment 7, step 15, so (15 * 16 + 8 + 256) * 64 = 32256.
  EXPECT_EQ(samples("g711.wav"), (std::vector<std::int16_t>{8, -8, -32256}));
}

}  // namespace
}  // namespace ks::win
