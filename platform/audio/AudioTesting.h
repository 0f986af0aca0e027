// Test controls of the wave output: force the null device, run its clock
// faster, record what it plays into a WAV file, make calls fail. They apply
// to devices opened afterwards (failures: to the next calls). Any thread.
#pragma once

#include <string>

#include "platform/audio/WaveOut.h"

namespace ks::win::audiotest {

// Every later open uses the null device.
void useNullDevice(bool on);
// The null device plays `factor` times faster than real time (1: real time).
void setNullDeviceSpeed(double factor);
// Devices opened from now on write what they play to `path` (16-bit PCM
// for A-law and µ-law, the format's own PCM otherwise); empty stops it.
// The file is complete once the device is closed.
void setWavDump(const std::string& path);
// The next `count` prepares or writes fail with `result`.
void failPrepare(int count, MMRESULT result = MMSYSERR_NOMEM);
void failWrite(int count, MMRESULT result = MMSYSERR_ERROR);
// Clears everything above.
void clear();

}  // namespace ks::win::audiotest
