#include "mediaplayer/audio/AudioRndrImpl.h"

#include <cstring>
#include <string_view>

#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"

// Buffers cycle between the renderer and the device: free (never written,
// or played and flagged WHDR_DONE by the device), waiting (filled while
// the renderer is disabled) and queued (written; the device owns it until
// it sets WHDR_DONE). A buffer whose prepare or write fails never reaches
// the device, so it goes straight back to free: otherwise each failure
// would cost one of the 17 buffers for good and the renderer would fall
// silent after 17 of them.

namespace ks {

namespace {

struct WaveTag {
  std::string_view name;
  win::WORD tag;
};

constexpr WaveTag kWaveTags[] = {
    {"PCM", win::WAVE_FORMAT_PCM}, {"PCMU", win::WAVE_FORMAT_MULAW}, {"PCMA", win::WAVE_FORMAT_ALAW},
    {"G726", 100},                 {"G722", 101},                    {"G723", 20},
    {"G729A", 131},                {"ADPCM", 2},                     {"MPEG", 80},
};

constexpr win::UINT kHeaderSize = sizeof(win::WAVEHDR);

}  // namespace

bool fillWAVEFORMATEX(win::WAVEFORMATEX& wfx, const WaveFormatExRec& format) {
  for (const WaveTag& t : kWaveTags) {
    if (t.name != format.Format) continue;
    wfx.wFormatTag = t.tag;
    wfx.nChannels = static_cast<win::WORD>(format.NumChannel);
    wfx.nSamplesPerSec = static_cast<win::DWORD>(format.SamplesPerSec);
    wfx.wBitsPerSample = static_cast<win::WORD>(format.BitsPerSample);
    wfx.nBlockAlign = static_cast<win::WORD>(format.BlockAlign);
    wfx.nAvgBytesPerSec = static_cast<win::DWORD>(format.AvgBytesPerSec);
    wfx.cbSize = 0;
    return true;
  }
  return false;
}

class AudioRndrImpl::WaveHeader {
 public:
  explicit WaveHeader(win::HWAVEOUT device) : device_(device) {}

  bool isFree() const { return !waiting && (hdr.dwFlags.load() & win::WHDR_DONE) != 0; }

  // Buffers only grow: a prepared buffer large enough is used as it is.
  void prepare(std::size_t length) {
    if (prepared_ && buffer_.size() >= length) return;
    unprepare();
    buffer_.resize(length);
    hdr.lpData = buffer_.data();
    hdr.dwBufferLength = static_cast<win::DWORD>(length);
    hdr.dwFlags = win::WHDR_BEGINLOOP | win::WHDR_ENDLOOP;
    hdr.dwLoops = 1;
    const win::MMRESULT mhr = win::waveOutPrepareHeader(device_, &hdr, kHeaderSize);
    if (mhr != 0) KS_FAIL_LOG(mediaPlayerLogger(), "mhr == 0 && \"waveOutPrepareHeader() failed: \"", mhr);
    prepared_ = true;
  }

  void unprepare() {
    if (!prepared_) return;
    const win::MMRESULT mhr = win::waveOutUnprepareHeader(device_, &hdr, kHeaderSize);
    if (mhr != 0) KS_FAIL_LOG(mediaPlayerLogger(), "mhr == 0 && \"waveOutUnprepareHeader() failed: \"", mhr);
    prepared_ = false;
  }

  void fill(const char* data, std::size_t size) {
    hdr.dwBufferLength = static_cast<win::DWORD>(size);
    if (size) std::memcpy(buffer_.data(), data, size);
    waiting = true;
  }

  // Back to the free pool without having reached the device.
  void giveBack() {
    waiting = false;
    hdr.dwFlags |= win::WHDR_DONE;
  }

  win::WAVEHDR hdr{};
  bool waiting = false;

 private:
  win::HWAVEOUT device_;
  bool prepared_ = false;
  std::vector<char> buffer_;
};

AudioRndrImpl::AudioRndrImpl(std::string name, std::unique_ptr<WaveFormatExRec> format)
    : name_(std::move(name)), format_(std::move(format)) {}

AudioRndrImpl::~AudioRndrImpl() {
  if (device_) win::waveOutReset(device_);
  for (auto& h : headers_) {
    try {
      h->unprepare();
    } catch (const AssertionException&) {
      // Logged where it failed; the device was reset, so the buffer is no
      // longer read and may go.
    }
  }
  headers_.clear();
  if (device_) win::waveOutClose(device_);
}

void AudioRndrImpl::start() {
  win::WAVEFORMATEX wfx;
  if (!fillWAVEFORMATEX(wfx, *format_))
    KS_FAIL_LOG(mediaPlayerLogger(), "fillWAVEFORMATEX(wfx, config.get()) && \"Unhandled WaveFormatEx type: \"",
                static_cast<const XtagHandler&>(*format_));
  const win::MMRESULT mhr = win::waveOutOpen(&device_, win::WAVE_MAPPER, &wfx, 0, 0, win::CALLBACK_NULL);
  if (mhr != 0) {
    device_ = nullptr;
    KS_FAIL_LOG(mediaPlayerLogger(), "mhr == 0 && \"waveOutOpen() failed: \"", mhr);
  }
}

void AudioRndrImpl::inputWaveForm(const WaveFormRec& wave) { enqueueSample(wave.body.data(), wave.body.size()); }

void AudioRndrImpl::inputSample(MediaSampleRec& sample) { enqueueSample(sample.body.data(), sample.body.size()); }

std::size_t AudioRndrImpl::busyHeaders() const {
  std::size_t n = 0;
  for (const auto& h : headers_) n += !h->isFree();
  return n;
}

AudioRndrImpl::WaveHeader* AudioRndrImpl::firstFree() {
  for (auto& h : headers_)
    if (h->isFree()) return h.get();
  return nullptr;
}

void AudioRndrImpl::write(WaveHeader& h) {
  h.waiting = false;
  const win::MMRESULT mhr = win::waveOutWrite(device_, &h.hdr, kHeaderSize);
  if (mhr != 0) KS_FAIL_LOG(mediaPlayerLogger(), "mhr == 0 && \"waveOutWrite() failed: \"", mhr);
}

void AudioRndrImpl::enqueueSample(const char* data, std::size_t size) {
  try {
    WaveHeader* h = firstFree();
    if (!h) {
      if (headers_.size() >= kMaxHeaders) {
        LOG4CPLUS_WARN(mediaPlayerLogger(), "dropping audio: " << size);
        return;
      }
      headers_.push_back(std::make_unique<WaveHeader>(device_));
      h = headers_.back().get();
    }
    try {
      h->prepare(size);
      h->fill(data, size);
      if (enabled_)
        write(*h);
      else
        waiting_.push_back(h);
    } catch (const AssertionException&) {
      h->giveBack();
      throw;
    }
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "Error in rendering audio (enqueueSample): " << assertionText(e));
  }
}

void AudioRndrImpl::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) return;
  // Each buffer leaves the list as it is written, so a failed write costs
  // that block alone and is never written twice.
  while (!waiting_.empty()) {
    WaveHeader* h = waiting_.front();
    waiting_.pop_front();
    try {
      write(*h);
    } catch (const AssertionException& e) {
      h->giveBack();
      LOG4CPLUS_WARN(mediaPlayerLogger(), "Error in rendering audio (setEnabled): " << assertionText(e));
    }
  }
}

}  // namespace ks
