// Internal to platform/gfx: the checks behind D3D9Faults.h.
#pragma once

#include "platform/gfx/d3d/D3D9Faults.h"

namespace ks::win::d3d9faults {

bool takeCreate9();
bool takeCreateDevice(HRESULT& hr);
bool takeReset(HRESULT& hr);
bool takeLockRect();
bool takePresentLoss();
bool rejected(D3DFORMAT format);

}  // namespace ks::win::d3d9faults
