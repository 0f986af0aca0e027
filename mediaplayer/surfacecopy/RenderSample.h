// Copies a decoded picture into a locked Direct3D surface: crop, scale (or
// dewarp) and colour conversion in one or two passes, straight into the
// surface's memory. Keeps no state; runs on the thread that holds the
// surface locked and touches nothing shared.
#pragma once

#include <cstdint>

#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "platform/gfx/d3d/D3D9.h"
#include "platform/imaging/Ipp.h"

namespace ks {

class MediaSampleRec;
class RawVideoRec;
class RectangleRec;
class VideoUndistorter;

// Filled by the caller for each picture; every pointer is borrowed.
struct RenderSampleRequest {
  const MediaSampleRec* sample = nullptr;  // its body holds the picture
  const RectangleRec* crop = nullptr;      // null: the whole picture
  std::int32_t outputHeight = 0;
  std::int32_t outputWidth = 0;
  const RawVideoRec* rawVideo = nullptr;  // Format, Width, Height of the body
  win::D3DFORMAT surfaceFormat = win::D3DFMT_UNKNOWN;
  std::uint8_t* surfaceBits = nullptr;
  std::int32_t surfacePitch = 0;
  VideoUndistorter* dewarper = nullptr;  // replaces the scaling step
  std::int32_t interpolation = ipp::IPPI_INTER_LINEAR;
};

// Fills outputWidth x outputHeight pixels of the surface. Raises an
// AssertionException (after an ERROR line) for a raw format or surface
// format it does not handle, and for a body too short for its picture.
void renderSample(const RenderSampleRequest& request);

// A 4:2:0 picture given as planes luma (planes[0]), Cr (planes[1]) and Cb
// (planes[2]), each with its own stride, into a locked 32-bit surface of
// `pitch` bytes per row; the imaging layer's status.
ipp::IppStatus convertYV12ToSurface(const PlanarFrame& frame, std::uint8_t* bits, std::int32_t pitch,
                                    std::int32_t width, std::int32_t height);

}  // namespace ks
