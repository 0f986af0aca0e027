// Wave output devices over SDL2 audio or a null device paced by a clock.
//
// Locking: `registry().mutex` guards the set of open devices (so a stale
// handle is refused, not used). Each device's `mutex` guards its queue, its
// clock and its dump; both the owner's calls and the device thread (the
// null device's pacing thread, or SDL's audio callback) take it. Done
// callbacks are made after the mutex is released. A device is deleted only
// by waveOutClose, after its thread has stopped.
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioTesting.h"
#include "platform/base/SdlSubsystems.h"
#include "platform/audio/WaveOut.h"
#include "platform/audio/WavFile.h"

namespace ks::win {

using Clock = std::chrono::steady_clock;

namespace {

struct TestControls {
  // Guards the fields below: setters write them under it, and the wave calls take it briefly,
  // never together with a device's mutex.
  std::mutex mutex;
  bool forceNull = false;
  double speed = 1.0;
  std::string dumpPath;
  int prepareFailures = 0;
  MMRESULT prepareResult = MMSYSERR_NOMEM;
  int writeFailures = 0;
  MMRESULT writeResult = MMSYSERR_ERROR;
};

// Allocated once and never destroyed, so a thread still running at exit can lock it.
TestControls& controls() {
  static TestControls* c = new TestControls;
  return *c;
}

// The caller holds the controls' mutex. A count of 2 fails the next two calls and lets the third
// through; zero or less fails none.
bool takeFailure(int& count) {
  if (count <= 0) return false;
  --count;
  return true;
}

// G.711 to 16-bit linear PCM.
std::int16_t alawToLinear(std::uint8_t a) {
  // Undoes the inversion of alternate bits, leaving sign, 3-bit segment and 4-bit step. 0xD5
  // becomes 0x80, segment 0 and step 0, and gives 8; 0xAA becomes 0xFF, and (240 + 264) << 6 gives
  // 32256.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

std::int16_t mulawToLinear(std::uint8_t u) {
  u = static_cast<std::uint8_t>(~u);
  // The bias 0x84 is added before the shift and taken off after it. 0xFF inverts to 0 and gives 0;
  // 0x00 inverts to 0xFF, so 252 << 7 = 32256, and the set sign bit gives 132 - 32256 = -32124.
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<std::int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// The first call decides for the whole process: a failed start is remembered and later opens go to
// the null device.
bool sdlAudioStarted() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = startSdlSubsystem(SDL_INIT_AUDIO); });
  return ok;
}

bool nullDeviceWanted() {
  {
    std::lock_guard<std::mutex> lock(controls().mutex);
    if (controls().forceNull) return true;
  }
  const char* ci = std::getenv("CI");
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  return (ci && std::strcmp(ci, "true") == 0) || (driver && std::strcmp(driver, "dummy") == 0);
}

}  // namespace

// A buffer the device holds until it has played it. Outside the anonymous
// namespace because the device's own state, which is not in it, queues them.
struct QueuedWaveBuffer {
  // Borrowed from the owner. PCM is played straight from its lpData, so the bytes must stay
  // unchanged until WHDR_DONE is set.
  WAVEHDR* hdr = nullptr;
  std::vector<std::uint8_t> converted;  // A-law and µ-law as 16-bit PCM
  // Position within the current pass; back to 0 for each loop.
  std::size_t offset = 0;
  // Passes still to play, the current one included, so never below 1 while queued.
  DWORD loopsLeft = 1;

  // Counts bytes as played, so a G.711 buffer has twice its dwBufferLength.
  std::size_t size() const { return converted.empty() ? hdr->dwBufferLength : converted.size(); }
  const std::uint8_t* data() const {
    return converted.empty() ? reinterpret_cast<const std::uint8_t*>(hdr->lpData) : converted.data();
  }
};

struct WaveOutDevice {
  WAVEFORMATEX format;  // as opened
  WAVEFORMATEX played;  // PCM the sink receives
  WaveOutProc callback = nullptr;
  std::uintptr_t instance = 0;

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<QueuedWaveBuffer> queue;
  std::unique_ptr<WavWriter> dump;
  bool closing = false;
  // Counts resets, so that pace() notices one even if new buffers were queued before it woke.
  std::uint64_t resets = 0;

  // Null device: its pacing thread and clock.
  std::thread pacer;
  double speed = 1.0;
  // Total over the device's life; a reset does not set it back, since pace() places clockStart
  // relative to it.
  std::uint64_t playedBytes = 0;
  bool clockRunning = false;
  Clock::time_point clockStart;

  // Stays 0 on the null device, where `pacer` runs instead.
  SDL_AudioDeviceID sdl = 0;

  // Takes up to `n` bytes of queued sound; finished buffers go to `done`.
  std::size_t pull(std::uint8_t* out, std::size_t n, std::vector<WAVEHDR*>& done) {
    std::size_t copied = 0;
    // The caller holds the mutex. One call may cross several buffers and loops: with `n` 4096 and
    // two buffers of 1000 queued, both finish and 2000 is returned.
    while (copied < n && !queue.empty()) {
      QueuedWaveBuffer& q = queue.front();
      const std::size_t take = std::min(n - copied, q.size() - q.offset);
      if (out) std::memcpy(out + copied, q.data() + q.offset, take);
      // Runs even when `out` is null, so the null device's sound is dumped too, with each loop
      // written again.
      if (dump) dump->write(q.data() + q.offset, take);
      copied += take;
      q.offset += take;
      if (q.offset < q.size()) break;
      if (q.loopsLeft > 1) {
        --q.loopsLeft;
        q.offset = 0;
        continue;
      }
      // One store sets DONE and clears INQUEUE, so a polling owner never sees neither. From here
      // the owner may reuse the header, so only its address is used afterwards.
      q.hdr->dwFlags = (q.hdr->dwFlags.load() | WHDR_DONE) & ~WHDR_INQUEUE;
      done.push_back(q.hdr);
      queue.pop_front();
    }
    return copied;
  }

  // Must be called without the mutex held, so that a slow callback does not block the owner's
  // calls.
  void notify(const std::vector<WAVEHDR*>& done) {
    if (!callback) return;
    for (WAVEHDR* h : done) callback(this, WOM_DONE, instance, reinterpret_cast<std::uintptr_t>(h), 0);
  }

  std::uint64_t bytesPerSecond() const { return std::uint64_t{played.nSamplesPerSec} * played.nBlockAlign; }

  // The null device: each buffer is done when the clock has run past its end.
  void pace() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return closing || !queue.empty(); });
      if (closing) return;
      if (!clockRunning) {
        clockRunning = true;
        // Places the start so that playedBytes fall due exactly now. Later due times are counted
        // from this start and not from each wake-up, so late wake-ups do not add up.
        clockStart = Clock::now() - toDuration(playedBytes);
      }
      const std::uint64_t resetsBefore = resets;
      const QueuedWaveBuffer& head = queue.front();
      // All that is left of the head buffer with its loops: size 1000, offset 0 and three passes
      // left give 1000 + 2 * 1000 = 3000.
      const std::size_t remaining = (head.size() - head.offset) + (head.loopsLeft - 1) * head.size();
      const Clock::time_point due = clockStart + toDuration(playedBytes + remaining);
      // True means closing or a reset, either of which makes `head` and `due` stale, so start
      // over. A new write wakes the wait but leaves the predicate false, and the wait goes on.
      if (cv.wait_until(lock, due, [&] { return closing || resets != resetsBefore; })) continue;
      std::vector<WAVEHDR*> done;
      // Takes exactly the head buffer: only this thread pulls, writes only append, and a reset
      // would have gone round the loop above.
      playedBytes += pull(nullptr, remaining, done);
      // Time spent idle must not count as played, or the next buffer would be due too early.
      if (queue.empty()) clockRunning = false;
      lock.unlock();
      notify(done);
      lock.lock();
    }
  }

  Clock::duration toDuration(std::uint64_t bytes) const {
    // Stereo 16-bit at 44100 Hz is 176400 bytes a second, so 88200 bytes at speed 2 last 0.25 s.
    const double seconds = double(bytes) / double(bytesPerSecond()) / speed;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  static void sdlCallback(void* self, Uint8* stream, int len) {
    auto* d = static_cast<WaveOutDevice*>(self);
    std::vector<WAVEHDR*> done;
    std::size_t got;
    {
      std::lock_guard<std::mutex> lock(d->mutex);
      got = d->pull(stream, static_cast<std::size_t>(len), done);
    }
    // SDL wants the whole stream filled, so the rest is silence, which for unsigned 8-bit samples
    // is the midpoint 0x80.
    std::memset(stream + got, d->played.wBitsPerSample == 8 ? 0x80 : 0, static_cast<std::size_t>(len) - got);
    d->notify(done);
  }
};

namespace {

struct Registry {
  std::mutex mutex;
  std::set<HWAVEOUT> open;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Looks the pointer up by value without following it, so a closed handle can be asked about.
bool known(HWAVEOUT hwo) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().open.count(hwo) != 0;
}

MMRESULT checkFormat(const WAVEFORMATEX* f) {
  if (!f) return MMSYSERR_INVALPARAM;
  const bool g711 = f->wFormatTag == WAVE_FORMAT_ALAW || f->wFormatTag == WAVE_FORMAT_MULAW;
  if (f->wFormatTag != WAVE_FORMAT_PCM && !g711) return WAVERR_BADFORMAT;
  if (f->nChannels < 1 || f->nChannels > 2 || f->nSamplesPerSec < 1000 || f->nSamplesPerSec > 192000)
    return WAVERR_BADFORMAT;
  if (g711 ? f->wBitsPerSample != 8 : (f->wBitsPerSample != 8 && f->wBitsPerSample != 16))
    return WAVERR_BADFORMAT;
  // Whole frames in bytes: 2 channels of 16 bits must say 4.
  if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return WAVERR_BADFORMAT;
  return MMSYSERR_NOERROR;
}

bool openSdl(WaveOutDevice& d) {
  if (!sdlAudioStarted()) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(d.played.nSamplesPerSec);
  want.format = d.played.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(d.played.nChannels);
  want.samples = 1024;
  want.callback = &WaveOutDevice::sdlCallback;
  want.userdata = &d;
  SDL_AudioSpec have{};
  // No format changes are allowed, so SDL converts for the hardware itself and the callback always
  // deals in the `played` format.
  d.sdl = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (d.sdl == 0) return false;
  // SDL opens devices paused; the callback may run from here on and finds an empty queue, which it
  // plays as silence.
  SDL_PauseAudioDevice(d.sdl, 0);
  return true;
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* out, UINT deviceId, const WAVEFORMATEX* format, std::uintptr_t callback,
                     std::uintptr_t instance, DWORD flags) {
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  // Separates the callback kind from flags such as WAVE_FORMAT_QUERY.
  const DWORD kind = flags & 0x70000;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  if (kind == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
  if (const MMRESULT r = checkFormat(format)) return r;
  // Comes before the check of `out`, which may therefore be null in a query.
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!out) return MMSYSERR_INVALPARAM;
  *out = nullptr;

  auto d = std::make_unique<WaveOutDevice>();
  d->format = *format;
  d->played = *format;
  if (format->wFormatTag != WAVE_FORMAT_PCM) {
    d->played.wFormatTag = WAVE_FORMAT_PCM;
    d->played.wBitsPerSample = 16;
    d->played.nBlockAlign = static_cast<WORD>(2 * format->nChannels);
    // A-law at 8000 Hz mono becomes 2-byte frames and 16000 bytes a second.
    d->played.nAvgBytesPerSec = format->nSamplesPerSec * d->played.nBlockAlign;
  }
  if (kind == CALLBACK_FUNCTION) d->callback = reinterpret_cast<WaveOutProc>(callback);
  d->instance = instance;
  std::string dumpPath;
  {
    std::lock_guard<std::mutex> lock(controls().mutex);
    // Copied at open, so later changes reach only devices opened later. Zero or less becomes 1.0,
    // as toDuration() divides by it.
    d->speed = controls().speed > 0 ? controls().speed : 1.0;
    dumpPath = controls().dumpPath;
  }
  if (!dumpPath.empty())
    d->dump = std::make_unique<WavWriter>(dumpPath, d->played.nChannels, static_cast<int>(d->played.nSamplesPerSec),
                                          d->played.wBitsPerSample);
  // Any failure to open SDL audio also ends here, so an open with valid arguments does not fail
  // for want of a sound device.
  if (nullDeviceWanted() || !openSdl(*d)) {
    WaveOutDevice* raw = d.get();
    d->pacer = std::thread([raw] { raw->pace(); });
  }
  HWAVEOUT h = d.release();
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().open.insert(h);
  }
  // Made on the caller's thread, before `*out` is set; the callback gets the handle as its
  // argument.
  if (h->callback) h->callback(h, WOM_OPEN, h->instance, 0, 0);
  *out = h;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
  if (!known(hwo)) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> lock(hwo->mutex);
    if (!hwo->queue.empty()) return WAVERR_STILLPLAYING;
    // Set under the mutex, so the pacing thread cannot miss it between testing its condition and
    // going to sleep.
    hwo->closing = true;
  }
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().open.erase(hwo);
  }
  hwo->cv.notify_all();
  // The mutex must be free here, since the pacing thread needs it to see `closing` and end.
  if (hwo->pacer.joinable()) hwo->pacer.join();
  if (hwo->sdl) SDL_CloseAudioDevice(hwo->sdl);
  if (hwo->callback) hwo->callback(hwo, WOM_CLOSE, hwo->instance, 0, 0);
  // Deletes the device on return, after WOM_CLOSE has used the handle; this also closes the dump,
  // which fills in its sizes.
  std::unique_ptr<WaveOutDevice> owned(hwo);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT size) {
  if (!known(hwo)) return MMSYSERR_INVALHANDLE;
  // A null lpData is accepted only with a length of 0.
  if (!hdr || size != sizeof(WAVEHDR) || (!hdr->lpData && hdr->dwBufferLength)) return MMSYSERR_INVALPARAM;
  {
    std::lock_guard<std::mutex> lock(controls().mutex);
    if (takeFailure(controls().prepareFailures)) return controls().prepareResult;
  }
  hdr->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT size) {
  if (!known(hwo)) return MMSYSERR_INVALHANDLE;
  if (!hdr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  hdr->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* hdr, UINT size) {
  if (!known(hwo)) return MMSYSERR_INVALHANDLE;
  if (!hdr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  {
    // Comes after the argument checks, so a refused call uses up no planned failure, and a planned
    // one leaves the header as it was.
    std::lock_guard<std::mutex> lock(controls().mutex);
    if (takeFailure(controls().writeFailures)) return controls().writeResult;
  }
  QueuedWaveBuffer q;
  q.hdr = hdr;
  const DWORD flags = hdr->dwFlags;
  // Loops only when both flags are on this one header; dwLoops of 0 plays once, 3 plays three
  // times.
  if ((flags & WHDR_BEGINLOOP) && (flags & WHDR_ENDLOOP)) q.loopsLeft = std::max<DWORD>(hdr->dwLoops, 1);
  if (hwo->format.wFormatTag != WAVE_FORMAT_PCM) {
    const bool alaw = hwo->format.wFormatTag == WAVE_FORMAT_ALAW;
    q.converted.resize(std::size_t{hdr->dwBufferLength} * 2);
    for (DWORD i = 0; i < hdr->dwBufferLength; ++i) {
      const auto b = static_cast<std::uint8_t>(hdr->lpData[i]);
      const std::int16_t v = alaw ? alawToLinear(b) : mulawToLinear(b);
      // Low byte first, as the sink and the dump expect: -8 is 0xFFF8, stored as F8 FF.
      q.converted[2 * i] = static_cast<std::uint8_t>(v);
      q.converted[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
    }
  }
  std::vector<WAVEHDR*> done;
  {
    std::lock_guard<std::mutex> lock(hwo->mutex);
    // Must precede the push and share its lock: set later, it could wipe out the WHDR_DONE of a
    // buffer already played.
    hdr->dwFlags = (flags & ~WHDR_DONE) | WHDR_INQUEUE;
    // An empty buffer is done at once without waiting behind the others, and its callback comes on
    // the caller's thread.
    if (q.size() == 0) {
      hdr->dwFlags = (hdr->dwFlags.load() | WHDR_DONE) & ~WHDR_INQUEUE;
      done.push_back(hdr);
    } else {
      hwo->queue.push_back(std::move(q));
    }
  }
  hwo->cv.notify_all();
  hwo->notify(done);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  if (!known(hwo)) return MMSYSERR_INVALHANDLE;
  std::vector<WAVEHDR*> done;
  {
    std::lock_guard<std::mutex> lock(hwo->mutex);
    for (QueuedWaveBuffer& q : hwo->queue) {
      q.hdr->dwFlags = (q.hdr->dwFlags.load() | WHDR_DONE) & ~WHDR_INQUEUE;
      done.push_back(q.hdr);
    }
    hwo->queue.clear();
    // The next write starts the clock afresh, so its buffer gets its full length.
    hwo->clockRunning = false;
    ++hwo->resets;
  }
  // Wakes the pacing thread, which would otherwise sleep until the dropped buffer's due time.
  hwo->cv.notify_all();
  hwo->notify(done);
  return MMSYSERR_NOERROR;
}

namespace audiotest {

void useNullDevice(bool on) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().forceNull = on;
}

void setNullDeviceSpeed(double factor) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().speed = factor;
}

void setWavDump(const std::string& path) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().dumpPath = path;
}

void failPrepare(int count, MMRESULT result) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().prepareFailures = count;
  controls().prepareResult = result;
}

void failWrite(int count, MMRESULT result) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().writeFailures = count;
  controls().writeResult = result;
}

void clear() {
  TestControls& c = controls();
  // Devices already open keep the speed and dump they were opened with.
  std::lock_guard<std::mutex> lock(c.mutex);
  c.forceNull = false;
  c.speed = 1.0;
  c.dumpPath.clear();
  c.prepareFailures = c.writeFailures = 0;
}

}  // namespace audiotest
}  // namespace ks::win
