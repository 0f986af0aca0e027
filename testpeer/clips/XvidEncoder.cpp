// MPEG-4 Part 2 pictures from xvid: no B-frames, a key frame (with its video
// object layer header) every gopFrames pictures, single-pass rate control.
#include <xvid.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "kscore/base/AssertionException.h"
#include "testpeer/PeerLog.h"
#include "testpeer/clips/VideoEncoder.h"

namespace ks::peer {
namespace {

// The bytes before the first picture's start code: the layer headers.
std::string headersOf(const std::string& keyFrame) {
  // The length is passed because the code begins with zero bytes: from the literal alone the
  // string would be empty and match at position 0.
  static const std::string kVop("\x00\x00\x01\xB6", 4);
  const std::size_t at = keyFrame.find(kVop);
  return at == std::string::npos ? std::string() : keyFrame.substr(0, at);
}

// One xvid handle lives from constructor to destructor and carries the reference picture from call
// to call, so encode() must get a stream's pictures in order and each stream needs its own
// encoder.
class XvidEncoder final : public VideoEncoder {
 public:
  XvidEncoder(const ChannelSpec& spec, int gopFrames) : width_(spec.width), height_(spec.height) {
    static std::once_flag once;
    // The library's global setup runs once per process, however many encoders are made; a second
    // thread waits here until it is finished.
    std::call_once(once, [] {
      xvid_gbl_init_t init{};
      init.version = XVID_VERSION;
      xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
    xvid_plugin_single_t single{};
    single.version = XVID_VERSION;
    single.bitrate = spec.bitrateKbps * 1000;
    xvid_enc_plugin_t plugins[1] = {{xvid_plugin_single, &single}};
    xvid_enc_create_t create{};
    create.version = XVID_VERSION;
    create.width = spec.width;
    create.height = spec.height;
    create.fincr = 1;
    create.fbase = spec.fps;
    create.max_key_interval = gopFrames;
    // With B-frames xvid may hold a picture back and return 0 bytes for it, which encode() treats
    // as an error.
    create.max_bframes = 0;
    create.num_plugins = 1;
    create.plugins = plugins;
    const int ret = xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr);
    if (ret < 0 || !create.handle) KS_FAIL_LOG(peerLogger(), "xvid_encore(XVID_ENC_CREATE)", "error " << ret);
    handle_ = create.handle;
    // Two bytes a pixel leave room above the 1.5 of a raw I420 picture: 352x288 gives 202752 bytes
    // against 152064.
    buffer_.resize(static_cast<std::size_t>(spec.width) * spec.height * 2);
  }
  ~XvidEncoder() override { xvid_encore(handle_, XVID_ENC_DESTROY, nullptr, nullptr); }

  std::string header() override { return header_; }

  ClipSample encode(const YuvPicture& picture) override {
    xvid_enc_frame_t frame{};
    frame.version = XVID_VERSION;
    frame.vop_flags = XVID_VOP_HALFPEL;
    frame.type = XVID_TYPE_AUTO;
    frame.input.csp = XVID_CSP_I420;
    auto* base = const_cast<std::uint8_t*>(picture.data.data());
    frame.input.plane[0] = base;
    // The planes follow each other without padding: for 352x288, U starts at 101376 and V at
    // 101376 + 176 * 144 = 126720.
    frame.input.plane[1] = base + width_ * height_;
    frame.input.plane[2] = base + width_ * height_ + (width_ / 2) * (height_ / 2);
    frame.input.stride[0] = width_;
    frame.input.stride[1] = frame.input.stride[2] = width_ / 2;
    frame.bitstream = buffer_.data();
    frame.length = static_cast<int>(buffer_.size());
    const int size = xvid_encore(handle_, XVID_ENC_ENCODE, &frame, nullptr);
    if (size <= 0) KS_FAIL_LOG(peerLogger(), "xvid_encore(XVID_ENC_ENCODE)", "error " << size);
    ClipSample sample{std::string(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(size)),
                      (frame.out_flags & XVID_KEYFRAME) != 0, 0};
    // The first key frame that has layer headers fills header_, so header() is empty until then.
    // The sample keeps its headers too.
    if (sample.key && header_.empty()) header_ = headersOf(sample.bytes);
    return sample;
  }

 private:
  int width_, height_;
  void* handle_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::string header_;
};

}  // namespace

std::unique_ptr<VideoEncoder> newXvidEncoder(const ChannelSpec& spec, int gopFrames) {
  return std::make_unique<XvidEncoder>(spec, gopFrames);
}

}  // namespace ks::peer
