// Internal to platform/gfx: how whatever shows windows on a screen (the
// display back end) learns that windows or their pixels changed. The window
// layer keeps this one registration and knows nothing else of its observer.
//
// Threading: setWindowObserver may be called from any thread. An observer's
// functions run on whichever thread changed a window (its owner, or a thread
// drawing into it), under no lock of the window layer, and may still be
// running once it was replaced: an observer lives to the end of the process.
#pragma once

namespace ks::win::gfx {

struct WindowState;

struct WindowObserver {
  // Windows were created, shown, hidden, moved, sized or destroyed.
  void (*windowsChanged)();
  // Pixels of `w` changed.
  void (*pixelsChanged)(WindowState& w);
};

// Makes `observer` (null: none) the one told from now on and returns the
// previous one. When windows exist, a new observer is told at once that
// windows changed, so that those shown before it came are not missed.
const WindowObserver* setWindowObserver(const WindowObserver* observer);

}  // namespace ks::win::gfx
