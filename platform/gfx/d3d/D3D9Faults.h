// Fault injection for the software Direct3D 9, for tests of the renderers
// that must survive what real drivers do: the Direct3D object or a device
// cannot be created, a device is lost at Present and must be reset, a
// surface format is not available, a lock fails. Process-wide; any thread.
#pragma once

#include "platform/gfx/d3d/D3D9.h"

namespace ks::win::d3d9faults {

// The next `count` calls of that kind fail.
void failCreate9(int count);
void failCreateDevice(int count, HRESULT hr = D3DERR_NOTAVAILABLE);
void failReset(int count, HRESULT hr = D3DERR_DEVICELOST);
void failLockRect(int count);
// The next `count` Presents lose their device: they return
// D3DERR_DEVICELOST, and the device answers D3DERR_DEVICENOTRESET until a
// Reset succeeds.
void loseDeviceAtPresent(int count);
// CreateOffscreenPlainSurface in `format` fails with D3DERR_NOTAVAILABLE
// while rejected.
void rejectSurfaceFormat(D3DFORMAT format, bool rejected);
// Clears everything above.
void clear();

}  // namespace ks::win::d3d9faults
