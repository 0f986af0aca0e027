/*
 * Holds the process-wide switches that make Direct3D calls fail on demand. Tests arm a counter or
 * reject a format; the Direct3D code then calls the matching take function at the point of
 * failure, which uses up one count and says whether to fail. Both sides meet in a single state
 * object, and each function holds its mutex for the whole access, so arming and taking may happen
 * on different threads.
 */
#include "platform/gfx/d3d/Faults.h"

#include <mutex>
#include <set>

namespace ks::win::d3d9faults {
namespace {

struct Faults {
  std::mutex mutex;
  int create9 = 0;
  int createDevice = 0;
  HRESULT createDeviceHr = D3DERR_NOTAVAILABLE;
  int reset = 0;
  HRESULT resetHr = D3DERR_DEVICELOST;
  int lockRect = 0;
  int presentLoss = 0;
  std::set<D3DFORMAT> rejectedFormats;
};

Faults& faults() {
  // Allocated once and never destroyed, so it stays usable for threads and static destructors that
  // run while the program exits.
  static Faults* f = new Faults;
  return *f;
}

// The caller must hold the mutex. A zero or negative counter means no fault: armed with 2, it
// returns true twice and then false.
bool take(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

}  // namespace

void failCreate9(int count) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  // A new count replaces what was left of the old one and is not added to it.
  faults().create9 = count;
}

void failCreateDevice(int count, HRESULT hr) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  faults().createDevice = count;
  faults().createDeviceHr = hr;
}

void failReset(int count, HRESULT hr) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  faults().reset = count;
  faults().resetHr = hr;
}

void failLockRect(int count) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  faults().lockRect = count;
}

void loseDeviceAtPresent(int count) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  faults().presentLoss = count;
}

void rejectSurfaceFormat(D3DFORMAT format, bool rejectIt) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  if (rejectIt)
    faults().rejectedFormats.insert(format);
  else
    faults().rejectedFormats.erase(format);
}

void clear() {
  Faults& f = faults();
  std::lock_guard<std::mutex> lock(f.mutex);
  // The stored error codes stay, which is harmless because arming a counter sets its code again.
  f.create9 = f.createDevice = f.reset = f.lockRect = f.presentLoss = 0;
  f.rejectedFormats.clear();
}

bool takeCreate9() {
  std::lock_guard<std::mutex> lock(faults().mutex);
  return take(faults().create9);
}

bool takeCreateDevice(HRESULT& hr) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  // Written even when no failure is due, so hr means something only if the result is true.
  hr = faults().createDeviceHr;
  return take(faults().createDevice);
}

bool takeReset(HRESULT& hr) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  hr = faults().resetHr;
  return take(faults().reset);
}

bool takeLockRect() {
  std::lock_guard<std::mutex> lock(faults().mutex);
  return take(faults().lockRect);
}

bool takePresentLoss() {
  std::lock_guard<std::mutex> lock(faults().mutex);
  return take(faults().presentLoss);
}

bool rejected(D3DFORMAT format) {
  std::lock_guard<std::mutex> lock(faults().mutex);
  // Compares the code exactly as passed: rejecting Y800 does not reject GREY or Y8.
  return faults().rejectedFormats.count(format) != 0;
}

}  // namespace ks::win::d3d9faults
