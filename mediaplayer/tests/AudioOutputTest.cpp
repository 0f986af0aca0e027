/*
 * Plays audio through the renderers into a null wave device that dumps what it is given to a WAV
 * file, and compares the dump, the buffer counts and the log with what was sent. The device hooks
 * in win::audiotest are global, so the fixture clears them before and after each test. Blocks
 * carry their own number as sample value, which lets playedBlocks() read the order back from the
 * file. Tests that read the dump destroy the renderer first. Compressed formats go through
 * createAudioRndrImpl, whose renderer decodes and hands PCM to an inner one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mediaplayer/audio/AudioRndrImpl.h"
#include "mediaplayer/audio/CompressedAudioRndrImpl.h"
#include "mediaplayer/audio/FFAudioDecoder.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "platform/audio/AudioTesting.h"
#include "platform/audio/WavFile.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Raised.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace ks {
namespace {

using namespace std::chrono_literals;
using test::kWarn, test::kError;

// Derives the block size and byte rate from the other values: mono, 8000 Hz, 16 bits gives
// BlockAlign 2 and 16000 bytes per second.
std::unique_ptr<WaveFormatExRec> waveFormat(const std::string& name, int channels, int rate, int bits) {
  std::unique_ptr<WaveFormatExRec> f = newWaveFormatExRec();
  f->Format = name;
  f->NumChannel = channels;
  f->SamplesPerSec = rate;
  f->BitsPerSample = bits;
  f->BlockAlign = channels * bits / 8;
  f->AvgBytesPerSec = rate * f->BlockAlign;
  return f;
}

// 16-bit mono samples that all hold the block's number.
std::unique_ptr<MediaSampleRec> pcmBlock(int n, std::size_t bytes) {
  std::string body(bytes, '\0');
  // Low byte first, as 16-bit PCM is stored: 300 becomes 0x2C 0x01. With an odd size the last byte
  // stays zero.
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    body[i] = static_cast<char>(n);
    body[i + 1] = static_cast<char>(n >> 8);
  }
  return test::sample(50, 0, body);
}

class AudioOutput : public test::TempDirTest {
 protected:
  // The base class comes first because path() needs its directory; clear() comes before the hooks
  // are set, or it would undo them.
  void SetUp() override {
    TempDirTest::SetUp();
    win::audiotest::clear();
    win::audiotest::useNullDevice(true);
    win::audiotest::setWavDump(path("out.wav"));
  }
  // Takes the hooks down before the directory that holds the dump goes.
  void TearDown() override {
    win::audiotest::clear();
    TempDirTest::TearDown();
  }
  // The block numbers the dump holds, one per run of equal samples of `bytes`.
  std::vector<int> playedBlocks(std::size_t bytes) {
    win::WavData wav;
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; an
    // unreadable file gives an empty list.
    EXPECT_TRUE(win::readWav(path("out.wav"), wav));
    std::vector<int> blocks;
    // Reads only the first sample of each run. The cast to 16 bits restores the sign.
    for (std::size_t at = 0; at + bytes <= wav.data.size(); at += bytes)
      blocks.push_back(static_cast<std::int16_t>(wav.data[at] | wav.data[at + 1] << 8));
    EXPECT_EQ(0u, wav.data.size() % bytes);
    return blocks;
  }
  // One second is 16000 bytes in this format, so the 1600-byte blocks used below last 100 ms.
  static std::unique_ptr<AudioRndrImpl> pcmRenderer() {
    auto r = std::make_unique<AudioRndrImpl>("mic1", waveFormat("PCM", 1, 8000, 16));
    r->start();
    return r;
  }
  test::LogCapture log;
};

TEST_F(AudioOutput, WaveFormatsMapToTheirTags) {
  const std::pair<const char*, int> tags[] = {{"PCM", 1},   {"PCMU", 7},   {"PCMA", 6},  {"G726", 100}, {"G722", 101},
                                              {"G723", 20}, {"G729A", 131}, {"ADPCM", 2}, {"MPEG", 80}};
  for (const auto& [name, tag] : tags) {
    win::WAVEFORMATEX wfx;
    ASSERT_TRUE(fillWAVEFORMATEX(wfx, *waveFormat(name, 2, 8000, 16))) << name;
    EXPECT_EQ(tag, wfx.wFormatTag);
    EXPECT_EQ(2, wfx.nChannels);
    EXPECT_EQ(8000u, wfx.nSamplesPerSec);
    // Two channels of 16 bits make 4 bytes per block, and 8000 of those a second make 32000.
    EXPECT_EQ(4, wfx.nBlockAlign);
    EXPECT_EQ(32000u, wfx.nAvgBytesPerSec);
  }
  win::WAVEFORMATEX wfx;
  EXPECT_FALSE(fillWAVEFORMATEX(wfx, *waveFormat("pcm", 1, 8000, 16)));
}

TEST_F(AudioOutput, RenderersAreMadeForPlayableFormatsOnly) {
  struct Case {
    const char* format;
    int bits;
    bool made;
    const char* error;
  };
  // The refusals come from three stages: G729A has a format tag but the device will not open it,
  // XYZ has no tag, and CA:NOPE has no decoder.
  const Case cases[] = {
      {"PCM", 16, true, ""},
      {"PCMA", 8, true, ""},
      {"CA:FF_ALAW", 8, true, ""},
      {"CA:MPA", 16, true, ""},
      {"G729A", 16, false, "mhr == 0 && \"waveOutOpen() failed: \": 32"},
      {"XYZ", 16, false, "fillWAVEFORMATEX(wfx, config.get()) && \"Unhandled WaveFormatEx type: \": <WaveFormatEx Format='XYZ'"},
      {"CA:NOPE", 16, false, "adec.get() && \"Unable to create compressed audio codec\": NOPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The log outlives a case, so it is emptied, or an earlier refusal could satisfy the checks of
    // a later one.
    log.clear();
    std::unique_ptr<AudioRndr> r = createAudioRndrImpl("mic1", waveFormat(c.format, 1, 8000, c.bits));
    EXPECT_EQ(c.made, r != nullptr);
    if (c.made) continue;
    EXPECT_TRUE(log.contains(kError, c.error));
    EXPECT_TRUE(log.contains(kWarn, "Error in rendering audio (createAudioRndrImpl): "));
  }
}

TEST_F(AudioOutput, SeventeenBuffersAtMostAndTheEighteenthBlockIsDropped) {
  std::unique_ptr<AudioRndrImpl> r = pcmRenderer();
  // Blocks of one second at real time: none is done before the last arrives.
  for (int i = 0; i < 18; ++i) r->inputSample(*pcmBlock(i, 16000));
  // The pool grows as blocks arrive and stops at 17 buffers; with none free, the next block is
  // lost with one warning.
  EXPECT_EQ(17u, r->headerCount());
  EXPECT_EQ(1, log.count(kWarn, "dropping audio: 16000"));
}

TEST_F(AudioOutput, ADisabledRendererKeepsItsBlocksAndWritesThemInOrderWhenEnabled) {
  // At 40 times real time the 17 kept blocks, 1.7 seconds of audio, take about 43 ms to play.
  win::audiotest::setNullDeviceSpeed(40);
  std::unique_ptr<AudioRndrImpl> r = pcmRenderer();
  r->setEnabled(false);
  for (int i = 0; i < 18; ++i) r->inputSample(*pcmBlock(i, 1600));
  EXPECT_EQ(1, log.count(kWarn, "dropping audio: 1600"));
  // Long enough for eight blocks at this speed, so a block written in spite of the switch would
  // show as a freed buffer.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(17u, r->busyHeaders()) << "nothing is written while disabled";
  r->setEnabled(true);
  ASSERT_TRUE(test::eventually([&] { return r->busyHeaders() == 0; }));
  r.reset();
  std::vector<int> want;
  for (int i = 0; i < 17; ++i) want.push_back(i);
  EXPECT_EQ(want, playedBlocks(1600));
}

// A buffer whose prepare or write fails goes back to the pool: after more
// failures than there are buffers, the renderer still plays.
TEST_F(AudioOutput, FailedBuffersReturnToThePoolAndPlayingGoesOn) {
  win::audiotest::setNullDeviceSpeed(40);
  std::unique_ptr<AudioRndrImpl> r = pcmRenderer();
  win::audiotest::failPrepare(20);
  // Numbers from 100 and 200 on, so that a block played in spite of its failure would stand out in
  // the dump.
  for (int i = 0; i < 20; ++i) r->inputSample(*pcmBlock(100 + i, 1600));
  win::audiotest::failWrite(20);
  for (int i = 0; i < 20; ++i) r->inputSample(*pcmBlock(200 + i, 1600));
  EXPECT_EQ(40, log.count(kWarn, "Error in rendering audio (enqueueSample): "));
  EXPECT_EQ(20, log.count(kError, "waveOutPrepareHeader() failed: \": 7"));
  EXPECT_EQ(20, log.count(kError, "waveOutWrite() failed: \": 1"));
  // Each failed buffer was free again when the next block came, so one served all 40. A buffer
  // that got lost would have made the pool grow.
  EXPECT_EQ(1u, r->headerCount());
  for (int i = 0; i < 15; ++i) r->inputSample(*pcmBlock(i, 1600));
  EXPECT_EQ(0, log.count(kWarn, "dropping audio"));
  // Lets the pool run empty, so the five blocks below find room while nothing is being written.
  ASSERT_TRUE(test::eventually([&] { return r->busyHeaders() == 0; }));
  // A write that fails while the renderer catches up on its waiting blocks
  // costs that block alone.
  r->setEnabled(false);
  // Blocks 15 to 19 wait in order. The single failure hits the first write after enabling, which
  // is block 15, the one left out of `want`.
  for (int i = 15; i < 20; ++i) r->inputSample(*pcmBlock(i, 1600));
  win::audiotest::failWrite(1);
  r->setEnabled(true);
  EXPECT_EQ(1, log.count(kWarn, "Error in rendering audio (setEnabled): "));
  ASSERT_TRUE(test::eventually([&] { return r->busyHeaders() == 0; }));
  r.reset();
  std::vector<int> want;
  for (int i = 0; i < 20; ++i)
    if (i != 15) want.push_back(i);
  EXPECT_EQ(want, playedBlocks(1600));
}

TEST_F(AudioOutput, ClosingMidStreamIsPromptAndLeavesAWholeFile) {
  std::unique_ptr<AudioRndrImpl> r = pcmRenderer();
  for (int i = 0; i < 10; ++i) r->inputSample(*pcmBlock(i, 16000));
  std::this_thread::sleep_for(30ms);
  const auto start = std::chrono::steady_clock::now();
  r.reset();
  // Ten seconds of audio are queued, so this bound holds only if closing gives up the rest and
  // does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  win::WavData wav;
  ASSERT_TRUE(win::readWav(path("out.wav"), wav));
  EXPECT_EQ(1, wav.channels);
  EXPECT_LT(wav.data.size(), 16000u * 10);
}

// Ten seconds of A-law arriving as a live stream would, four times faster
// than real time: every block is played, in order, nothing dropped.
TEST_F(AudioOutput, TenSecondsOfCompressedAudioPlayWithoutADroppedBlock) {
  // A block is 800 bytes of A-law, 100 ms at 8000 Hz, and falls due every 25 ms at this speed.
  constexpr int kSpeed = 4, kBlocks = 100, kLead = 4;
  constexpr auto kBlockTime = 100ms / kSpeed;
  std::vector<std::unique_ptr<MediaSampleRec>> samples;
  for (int n = 0; n < kBlocks; ++n) {
    std::string alaw(800, '\0');
    // The pattern runs on from block to block, so a lost or swapped block changes the bytes.
    for (std::size_t i = 0; i < alaw.size(); ++i) alaw[i] = static_cast<char>((n * 800 + i) * 7 / 3);
    samples.push_back(test::sample(50, n * 1000000LL, alaw));
  }
  // What the decoder makes of them, played or not.
  struct Pcm : AudioDecoderCallback {
    std::string bytes;
    void decodedFormat(std::unique_ptr<WaveFormatExRec>) override {}
    void outputSample(MediaSampleRec& s) override { bytes.append(s.body.data(), s.body.size()); }
  } want;
  FFAudioDecoder reference;
  reference.open("ref", waveFormat("CA:FF_ALAW", 1, 8000, 8), &want);
  for (const auto& s : samples) reference.decodeSample(*s);
  // Each A-law byte becomes one 16-bit sample: 100 * 800 * 2.
  ASSERT_EQ(160000u, want.bytes.size());

  win::audiotest::setNullDeviceSpeed(kSpeed);
  std::unique_ptr<AudioRndr> r = createAudioRndrImpl("mic1", waveFormat("CA:FF_ALAW", 1, 8000, 8));
  ASSERT_TRUE(r);
  // A borrowed view of the object `r` owns, used to reach the inner renderer; it ends with
  // r.reset().
  const auto* compressed = dynamic_cast<CompressedAudioRndrImpl*>(r.get());
  ASSERT_TRUE(compressed && compressed->waveRenderer());
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kBlocks; ++n) {
    // Blocks 0 to 4 are due at once and give the device a reserve; from then on one follows every
    // 25 ms, block 99 at 2375 ms.
    std::this_thread::sleep_until(start + (n - kLead) * kBlockTime);
    r->inputSample(*samples[n]);
  }
  ASSERT_TRUE(test::eventually([&] { return compressed->waveRenderer()->busyHeaders() == 0; }));
  r.reset();
  EXPECT_EQ(0, log.count(kWarn, "dropping audio"));
  win::WavData wav;
  ASSERT_TRUE(win::readWav(path("out.wav"), wav));
  EXPECT_EQ(8000, wav.samplesPerSec);
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not two strings of 160000
  // bytes.
  EXPECT_TRUE(std::string(wav.data.begin(), wav.data.end()) == want.bytes) << "bytes: " << wav.data.size();
}

TEST_F(AudioOutput, TheCompressedRendererPlaysDecodedPcmOnly) {
  std::unique_ptr<AudioRndr> r = createAudioRndrImpl("mic1", waveFormat("CA:MPA", 1, 16000, 16));
  ASSERT_TRUE(r);
  auto& compressed = dynamic_cast<CompressedAudioRndrImpl&>(*r);
  EXPECT_FALSE(compressed.waveRenderer()) << "no format before the first MPEG frame";
  // Calls the decoder callback directly, as if PCM came before any format: with no inner renderer
  // the block is dropped with a warning.
  compressed.outputSample(*test::sample(50, 0, std::string(640, 'x')));
  EXPECT_TRUE(log.contains(kWarn, "mic1 outputSample(): dropping 640 bytes, due to no wave impl..."));
  std::unique_ptr<WaveFormRec> wave = newWaveFormRec();
  EXPECT_EQ("0 && \"WaveFormRec not supported for CompressedAudioRndrImpl\"",
            test::raisedText([&] { r->inputWaveForm(*wave); }));

  // Switched off before the format is known: the renderer made for it waits.
  r->setEnabled(false);
  test::Fixture mp2("audio/mp2.zur");
  for (const auto& s : mp2.samples) r->inputSample(*s);
  ASSERT_TRUE(compressed.waveRenderer());
  std::this_thread::sleep_for(20ms);
  // Equal counts mean that no buffer has come back: the inner renderer took over the disabled
  // state set before it existed.
  EXPECT_EQ(compressed.waveRenderer()->headerCount(), compressed.waveRenderer()->busyHeaders());
  win::audiotest::setNullDeviceSpeed(40);
  r->setEnabled(true);
  EXPECT_GT(compressed.waveRenderer()->busyHeaders(), 0u);
}

}  // namespace
}  // namespace ks
