// JPEG pictures from libjpeg-turbo, straight from the 4:2:0 planes; every
// picture stands alone.
#include <turbojpeg.h>

#include <cstdint>

#include "kscore/base/AssertionException.h"
#include "testpeer/PeerLog.h"
#include "testpeer/clips/VideoEncoder.h"

namespace ks::peer {
namespace {

constexpr int kQuality = 80;

class JpegEncoder final : public VideoEncoder {
 public:
  JpegEncoder() : handle_(tjInitCompress()) {
    // There is no handle to ask after a failed init, so the error text is fetched with null.
    if (!handle_) KS_FAIL_LOG(peerLogger(), "tjInitCompress", tjGetErrorStr2(nullptr));
  }
  ~JpegEncoder() override { tjDestroy(handle_); }

  // Each JPEG carries its own tables, so a decoder needs nothing beforehand.
  std::string header() override { return {}; }

  ClipSample encode(const YuvPicture& picture) override {
    const int w = picture.width, h = picture.height;
    // The planes follow each other without gaps: at 704x576, U starts at 405504 and V at 506880.
    const std::uint8_t* planes[3] = {picture.data.data(), picture.data.data() + w * h,
                                     picture.data.data() + w * h + (w / 2) * (h / 2)};
    const int strides[3] = {w, w / 2, w / 2};
    // A null buffer lets the library allocate the output, which must go back through tjFree on
    // both the failing and the normal path.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompressFromYUVPlanes(handle_, planes, w, strides, h, TJSAMP_420, &out, &size, kQuality, 0) != 0) {
      tjFree(out);
      KS_FAIL_LOG(peerLogger(), "tjCompressFromYUVPlanes", tjGetErrorStr2(handle_));
    }
    // The bytes are copied before the buffer is freed, and every picture is marked as a key frame.
    ClipSample sample{std::string(reinterpret_cast<const char*>(out), size), true, 0};
    tjFree(out);
    return sample;
  }

 private:
  tjhandle handle_;
};

}  // namespace

// The GOP length has no meaning without inter frames, and the size comes with each picture.
std::unique_ptr<VideoEncoder> newJpegEncoder(const ChannelSpec&, int) { return std::make_unique<JpegEncoder>(); }

}  // namespace ks::peer
