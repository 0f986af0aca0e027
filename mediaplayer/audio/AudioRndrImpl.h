// Plays wave data the wave output understands (PCM, µ-law, A-law and the
// other formats of the wave table) through up to 17 buffers. Completion is
// seen by looking at a buffer's WHDR_DONE flag when the next block needs
// one, so no thread of its own is involved. Owned by its creator (a viewer
// or the compressed-audio renderer) and used by that thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mediaplayer/interfaces/AudioRndr.h"
#include "platform/audio/WaveOut.h"

namespace ks {

class WaveFormatExRec;

// False for a Format outside the wave table.
bool fillWAVEFORMATEX(win::WAVEFORMATEX& wfx, const WaveFormatExRec& format);

class AudioRndrImpl final : public AudioRndr {
 public:
  static constexpr std::size_t kMaxHeaders = 17;

  // `format` must not be null.
  AudioRndrImpl(std::string name, std::unique_ptr<WaveFormatExRec> format);
  ~AudioRndrImpl() override;

  // Opens the wave device; raises an AssertionException (after an ERROR
  // line) for a format outside the table or a device that will not open.
  void start() override;
  void inputWaveForm(const WaveFormRec& wave) override;
  void inputSample(MediaSampleRec& sample) override;
  void setEnabled(bool enabled) override;

  // Buffers made so far, and those not free: queued to the device or waiting.
  std::size_t headerCount() const { return headers_.size(); }
  std::size_t busyHeaders() const;

  class WaveHeader;

 private:
  void enqueueSample(const char* data, std::size_t size);
  WaveHeader* firstFree();
  void write(WaveHeader& header);

  std::string name_;
  std::unique_ptr<WaveFormatExRec> format_;
  bool enabled_ = true;
  win::HWAVEOUT device_ = nullptr;
  std::vector<std::unique_ptr<WaveHeader>> headers_;
  std::deque<WaveHeader*> waiting_;  // filled while disabled, in filling order
};

}  // namespace ks
