// A wave output in the shape of the Windows waveOut calls: open a device
// with a PCM format, prepare buffers, queue them, and learn from each
// buffer's WHDR_DONE flag (or a callback) that it has been played.
//
// Sound goes to SDL2 audio when a sound device is there; otherwise (and
// when SDL_AUDIODRIVER is "dummy" or CI is "true") to a null device that
// consumes the buffers at the format's real rate. Formats: PCM of 8 or 16
// bits, A-law and µ-law (played as 16-bit PCM); 1 or 2 channels.
//
// A device handle may be used from any thread, one call at a time. WHDR_DONE
// is set by the device's own thread; the flags word is atomic so the owner
// may poll it. Callbacks run on the device's thread and must not call
// these functions.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/WinBase.h"

namespace ks::win {

using MMRESULT = UINT;
using WORD = std::uint16_t;

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_ALAW = 6;
constexpr WORD WAVE_FORMAT_MULAW = 7;

struct WAVEFORMATEX {
  WORD wFormatTag = 0;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 0;
  WORD cbSize = 0;
};

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_BEGINLOOP = 0x04;
constexpr DWORD WHDR_ENDLOOP = 0x08;
constexpr DWORD WHDR_INQUEUE = 0x10;

// One buffer; value-initialise it (the flags word is atomic, so no memset).
// The owner keeps it (and lpData) alive from prepare to unprepare.
struct WAVEHDR {
  char* lpData = nullptr;
  DWORD dwBufferLength = 0;
  DWORD dwBytesRecorded = 0;
  std::uintptr_t dwUser = 0;
  std::atomic<DWORD> dwFlags{0};
  DWORD dwLoops = 0;  // with BEGINLOOP and ENDLOOP: times to play
  WAVEHDR* lpNext = nullptr;
  std::uintptr_t reserved = 0;
};

// Notifications of CALLBACK_FUNCTION.
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;
using WaveOutProc = void (*)(HWAVEOUT, UINT msg, std::uintptr_t instance, std::uintptr_t param1,
                             std::uintptr_t param2);

constexpr DWORD CALLBACK_NULL = 0x00000;
constexpr DWORD CALLBACK_FUNCTION = 0x30000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;

// `deviceId` must be WAVE_MAPPER or 0. `callback` is a WaveOutProc cast to
// an integer with CALLBACK_FUNCTION; WAVE_FORMAT_QUERY only checks the format.
MMRESULT waveOutOpen(HWAVEOUT* out, UINT deviceId, const WAVEFORMATEX* format, std::uintptr_t callback,
                     std::uintptr_t instance, DWORD flags);
// WAVERR_STILLPLAYING while buffers are queued (reset first).
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT size);
// WAVERR_STILLPLAYING while the buffer is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* hdr, UINT size);
// Queues a prepared buffer behind the others; clears WHDR_DONE, sets WHDR_INQUEUE.
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* hdr, UINT size);
// Stops playing and returns every queued buffer as done, at once.
MMRESULT waveOutReset(HWAVEOUT hwo);

}  // namespace ks::win
