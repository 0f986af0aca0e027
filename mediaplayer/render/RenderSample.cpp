/*
 * Draws one decoded picture onto a locked surface, scaled to the output size. renderSample checks
 * the request, gathers it in a Job and picks a renderer by the picture's format string. The
 * renderer refuses surface formats it cannot write, trims the region to the layout's chroma grid,
 * and scales and converts. Pointers into the sample's body are used directly, so the size checks
 * in renderSample must come before any renderer runs.
 */
#include "mediaplayer/render/RenderSample.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <vector>

#include "kscore/KsCoreProtocols.gen.h"
#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/render/VideoUndistorter.h"
#include "platform/imaging/ColorConvert.h"
#include "platform/imaging/Resize.h"

// Every path works the same way: the picture region is brought to the
// output size (by the imaging resize, by the dewarper, or not at all when
// the sizes already agree, which is the resize's identity), then one
// conversion writes the surface. A picture already at the output size is
// never copied into scratch memory first.

namespace ks {
namespace {

using namespace ipp;
using win::D3DFORMAT;

log4cplus::Logger& winToolkitLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.WinToolkit");
  return logger;
}

constexpr const char* kUnsupportedRaw = "0 && \"Unsupported raw video format\"";
constexpr const char* kUnsupportedSurface = "0 && \"Unsupported DirectX surface format.\"";

bool isRgb32(D3DFORMAT f) { return f == win::D3DFMT_A8R8G8B8 || f == win::D3DFMT_X8R8G8B8; }

// In picture pixels; a width or height of zero means there is nothing to draw.
struct Region {
  int x = 0, y = 0, w = 0, h = 0;
};

// What every path starts from: the picture, the region to show and where it goes.
struct Job {
  // The job refers to the request and the format string without copying them, so it must not
  // outlive the renderSample call.
  const RenderSampleRequest& r;
  const std::string& format;
  const Ipp8u* body;
  int width, height;  // of the picture
  Region region;
  IppiSize out;

  Ipp8u* surface() const { return r.surfaceBits; }
  // Ask only after the region has been trimmed: cutting a width from 101 to 100 can change the
  // answer.
  bool identity() const { return out.width == region.w && out.height == region.h; }
  void requireSurface(bool supported) const {
    if (!supported) KS_FAIL_LOG(winToolkitLogger(), kUnsupportedSurface, format);
  }
};

// The crop cut to the picture on every side.
Region regionOf(const RectangleRec* crop, int width, int height) {
  if (!crop) return {0, 0, width, height};
  Region g;
  // Right and Bottom are clamped to no less than x and y, so a size is never negative. On a 640
  // wide picture, Left -10 and Right 700 give x 0, w 640; Left 700 gives x 640, w 0.
  g.x = std::clamp(crop->Left, 0, width);
  g.y = std::clamp(crop->Top, 0, height);
  g.w = std::clamp(crop->Right, g.x, width) - g.x;
  g.h = std::clamp(crop->Bottom, g.y, height) - g.y;
  return g;
}

enum class Path { kNone, kYv12, kRgb, kYv16, kYuy2 };

// The match is exact, and an unknown name gives kNone, which renderSample turns into a failure.
Path pathOf(const std::string& format) {
  if (format == "YV12/P3") return Path::kYv12;
  if (format == "RGB888/C3" || format == "BGR888/C3") return Path::kRgb;
  if (format == "YV16/C2") return Path::kYv16;
  if (format == "YUY2/C2") return Path::kYuy2;
  return Path::kNone;
}

// Bytes a picture of the layout holds.
std::int64_t pictureBytes(Path path, std::int64_t w, std::int64_t h) {
  // Follows the plane offsets used in renderYv12, including their rounding: 5x5 needs 25 + 6 + 4 =
  // 35 bytes, as the last plane starts at 31 and 4 of its bytes are read.
  if (path == Path::kYv12) return w * h + w * h / 4 + (w / 2) * (h / 2);
  return (path == Path::kRgb ? 3 : 2) * w * h;
}

// Expects the planes as Y, Cb, Cr. The last branch stands for YUY2, which holds only because
// renderYv12 has already refused other formats.
void convert420(const Job& j, const Ipp8u* const planes[3], const int steps[3]) {
  const D3DFORMAT f = j.r.surfaceFormat;
  if (isRgb32(f))
    ippiYUV420ToBGRX_8u_P3C4R(planes, steps, j.surface(), j.r.surfacePitch, j.out);
  else if (f == win::D3DFMT_R5G6B5)
    ippiYUV420ToRGB565_8u16u_P3C3R(planes, steps, reinterpret_cast<Ipp16u*>(j.surface()), j.r.surfacePitch, j.out);
  else if (f == win::D3DFMT_UYVY)
    ippiYCbCr420ToCbYCr422_8u_P3C2R(planes, steps, j.surface(), j.r.surfacePitch, j.out);
  else
    ippiYCbCr420ToYCbCr422_8u_P3C2R(planes, steps, j.surface(), j.r.surfacePitch, j.out);
}

void renderYv12(Job& j) {
  const D3DFORMAT f = j.r.surfaceFormat;
  j.requireSurface(isRgb32(f) || f == win::D3DFMT_R5G6B5 || f == win::D3DFMT_UYVY || f == win::D3DFMT_YUY2);
  if (j.r.crop) {
    // One chroma sample covers 2x2 pixels, so a cropped region is cut to even sizes: 101 becomes
    // 100.
    j.region.w &= ~1;
    j.region.h &= ~1;
  }
  const Region& g = j.region;
  if (g.w <= 0 || g.h <= 0) return;
  const int w = j.width, h = j.height, cw = w / 2;
  const Ipp8u* luma = j.body;
  // Cr is stored before Cb. For 640x480, Cr starts at byte 307200 and Cb at 384000.
  const Ipp8u* cr = luma + static_cast<std::ptrdiff_t>(w) * h;
  const Ipp8u* cb = cr + static_cast<std::ptrdiff_t>(w) * h / 4;
  const std::ptrdiff_t lumaAt = static_cast<std::ptrdiff_t>(g.y) * w + g.x;
  // Chroma rows and columns are halved separately. With width 640, x 10 and y 20, luma starts at
  // 12810 and chroma at 10 * 320 + 5 = 3205.
  const std::ptrdiff_t chromaAt = static_cast<std::ptrdiff_t>(g.y / 2) * cw + g.x / 2;

  if (j.identity()) {
    const Ipp8u* planes[3] = {luma + lumaAt, cb + chromaAt, cr + chromaAt};
    const int steps[3] = {w, cw, cw};
    convert420(j, planes, steps);
    return;
  }
  const int ow = j.out.width, oh = j.out.height, ocw = ow / 2;
  const std::size_t lumaSize = static_cast<std::size_t>(ow) * oh;
  // One block for all three planes, in the stored order Y, Cr, Cb: 320x240 takes 76800 + 19200 +
  // 19200 bytes.
  std::vector<Ipp8u> scratch(lumaSize * 3 / 2);
  Ipp8u* sLuma = scratch.data();
  Ipp8u* sCr = sLuma + lumaSize;
  Ipp8u* sCb = sCr + lumaSize / 4;
  if (j.r.dewarper) {
    // The dewarper gets whole planes, not the cropped region, and no dimensions, so it must
    // already be set up for them. Source and destination must list the planes in the same order.
    const std::uint8_t* src[3] = {luma, cr, cb};
    const int srcSteps[3] = {w, cw, cw};
    std::uint8_t* const dst[3] = {sLuma, sCr, sCb};
    const int dstSteps[3] = {ow, ocw, ocw};
    j.r.dewarper->remapPlanar(src, srcSteps, dst, dstSteps);
  } else {
    // Each plane is resized on its own, chroma at half the width and height on both sides.
    const IppiSize chromaIn{g.w / 2, g.h / 2}, chromaOut{ocw, oh / 2};
    ippiResize_8u_C1R(luma + lumaAt, w, {g.w, g.h}, sLuma, ow, j.out, j.r.interpolation);
    ippiResize_8u_C1R(cr + chromaAt, cw, chromaIn, sCr, ocw, chromaOut, j.r.interpolation);
    ippiResize_8u_C1R(cb + chromaAt, cw, chromaIn, sCb, ocw, chromaOut, j.r.interpolation);
  }
  // Cb and Cr change places here, from the stored order to the one convert420 expects; otherwise
  // the colours would be swapped.
  const Ipp8u* planes[3] = {sLuma, sCb, sCr};
  const int steps[3] = {ow, ocw, ocw};
  convert420(j, planes, steps);
}

void renderRgb(Job& j) {
  j.requireSurface(isRgb32(j.r.surfaceFormat));
  const Region& g = j.region;
  if (g.w <= 0 || g.h <= 0) return;
  const int stride = 3 * j.width;
  // Three bytes per pixel and no row padding: with width 640, x 10 and y 2, the offset is 2 * 1920
  // + 30 = 3870.
  const Ipp8u* src = j.body + static_cast<std::ptrdiff_t>(g.y) * stride + 3 * g.x;
  int srcStride = stride;
  std::vector<Ipp8u> scratch;
  if (j.r.dewarper || !j.identity()) {
    scratch.resize(static_cast<std::size_t>(j.out.width) * 3 * j.out.height);
    if (j.r.dewarper)
      j.r.dewarper->remap(j.body, stride, scratch.data(), 3 * j.out.width);
    else
      ippiResize_8u_C3R(src, stride, {g.w, g.h}, scratch.data(), 3 * j.out.width, j.out, j.r.interpolation);
    // From here on the source is the scaled picture, so pointer and stride must change together.
    src = scratch.data();
    srcStride = 3 * j.out.width;
  }
  // Needed even when nothing was scaled, since it also widens three-byte pixels to the surface's
  // four.
  ippiCopy_8u_C3AC4R(src, srcStride, j.surface(), j.r.surfacePitch, j.out);
}

// Reached only after the packed surfaces have been dealt with, so whatever is not 32-bit is
// R5G6B5.
void packedToRgb(const Job& j, const Ipp8u* src, int srcStride) {
  if (isRgb32(j.r.surfaceFormat))
    ippiYCbCr422ToBGRX_8u_C2C4R(src, srcStride, j.surface(), j.r.surfacePitch, j.out);
  else
    ippiYCbCr422ToRGB565_8u16u_C2C3R(src, srcStride, reinterpret_cast<Ipp16u*>(j.surface()), j.r.surfacePitch,
                                     j.out);
}

// "YV16/C2" and "YUY2/C2" hold the same bytes; only YUY2 may go to a
// packed 4:2:2 surface.
void renderPacked422(Job& j, bool toPackedSurfaces) {
  const D3DFORMAT f = j.r.surfaceFormat;
  const bool packedSurface = f == win::D3DFMT_YUY2 || f == win::D3DFMT_UYVY;
  j.requireSurface(isRgb32(f) || f == win::D3DFMT_R5G6B5 || (toPackedSurfaces && packedSurface));
  if (j.r.crop) {
    // A pixel pair shares its chroma, so the region starts and ends on a pair.
    j.region.x &= ~1;
    // With x 5 and w 7, the region becomes x 4 and w 6.
    j.region.w &= ~1;
    if (!toPackedSurfaces) j.region.h &= ~1;
  }
  const Region& g = j.region;
  if (g.w <= 0 || g.h <= 0) return;
  const int stride = 2 * j.width;
  const Ipp8u* src = j.body + static_cast<std::ptrdiff_t>(g.y) * stride + 2 * g.x;
  const IppiSize in{g.w, g.h};
  const int outStride = 2 * j.out.width;

  // Source and surface share a layout, so the picture is copied or resized straight into the
  // surface without scratch memory. The copy counts bytes as one-channel pixels, hence a width of
  // outStride.
  if (f == win::D3DFMT_YUY2) {
    if (j.identity())
      ippiCopy_8u_C1R(src, stride, j.surface(), j.r.surfacePitch, {outStride, j.out.height});
    else
      ippiResizeYUV422_8u_C2R(src, stride, in, j.surface(), j.r.surfacePitch, j.out, j.r.interpolation);
    return;
  }
  std::vector<Ipp8u> scratch;
  int srcStride = stride;
  // The other surfaces need a conversion as well, so a resized picture goes through scratch memory
  // first.
  if (!j.identity()) {
    scratch.resize(static_cast<std::size_t>(outStride) * j.out.height);
    ippiResizeYUV422_8u_C2R(src, stride, in, scratch.data(), outStride, j.out, j.r.interpolation);
    src = scratch.data();
    srcStride = outStride;
  }
  if (f == win::D3DFMT_UYVY)
    ippiYCbCr422ToCbYCr422_8u_C2R(src, srcStride, j.surface(), j.r.surfacePitch, j.out);
  else
    packedToRgb(j, src, srcStride);
}

}  // namespace

// The order of the checks matters: an unknown format or short body fails even when the output is
// empty, while an empty output returns quietly before the surface is required.
void renderSample(const RenderSampleRequest& r) {
  KS_CHECK(r.sample && r.rawVideo, "request.sample && request.rawVideo");
  const std::string& format = r.rawVideo->Format;
  const int width = r.rawVideo->Width, height = r.rawVideo->Height;
  const Path path = pathOf(format);
  if (path == Path::kNone) KS_FAIL_LOG(winToolkitLogger(), kUnsupportedRaw, format);
  // The picture's size comes from the stream header, its bytes from the
  // sample: a recorder's stream may disagree with itself, so both are
  // checked before a byte is read.
  const std::size_t have = bodySize(r.sample->body);
  KS_CHECK_LOG(pictureWithinLimits(width, height) &&
                   static_cast<std::int64_t>(have) >= pictureBytes(path, width, height),
               winToolkitLogger(), "bodySize >= pictureSize && \"Picture body does not hold its format\"",
               format << ' ' << width << 'x' << height << ", body: " << have);
  if (r.outputWidth <= 0 || r.outputHeight <= 0) return;
  KS_CHECK_LOG(r.surfaceBits && r.surfacePitch > 0 &&
                   pictureWithinLimits(r.outputWidth, r.outputHeight),
               winToolkitLogger(), "surfaceBits && \"Surface not locked or of no size\"",
               r.outputWidth << 'x' << r.outputHeight << ", pitch: " << r.surfacePitch);

  Job j{r, format, bodyBytes(r.sample->body), width, height, regionOf(r.crop, width, height),
        IppiSize{r.outputWidth, r.outputHeight}};
  if (path == Path::kYv12)
    renderYv12(j);
  else if (path == Path::kRgb)
    renderRgb(j);
  else
    renderPacked422(j, path == Path::kYuy2);
}

IppStatus convertYV12ToSurface(const PlanarFrame& frame, std::uint8_t* bits, std::int32_t pitch,
                               std::int32_t width, std::int32_t height) {
  // The frame holds its planes in YV12 order, so the second and third are exchanged for the
  // converter, and their strides with them. Nothing is checked here: bits must have room for
  // height rows of four-byte pixels at the given pitch.
  const Ipp8u* planes[3] = {frame.planes[0], frame.planes[2], frame.planes[1]};
  const int steps[3] = {frame.strides[0], frame.strides[2], frame.strides[1]};
  return ippiYUV420ToBGRX_8u_P3C4R(planes, steps, bits, pitch, {width, height});
}

}  // namespace ks
