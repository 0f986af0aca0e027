// H.264 pictures from x264: baseline profile, no reordering, a key frame
// every gopFrames pictures with the parameter sets repeated before it, so a
// viewer can start at any key frame.
#include <cstdint>
// x264.h needs the fixed-width types first.
#include <x264.h>

#include "kscore/base/AssertionException.h"
#include "testpeer/PeerLog.h"
#include "testpeer/clips/VideoEncoder.h"

namespace ks::peer {
namespace {

// The payloads belong to the encoder and last only until its next call, so they are copied here in
// stream order.
std::string joinNals(const x264_nal_t* nals, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.append(reinterpret_cast<const char*>(nals[i].p_payload), nals[i].i_payload);
  return out;
}

class X264Encoder final : public VideoEncoder {
 public:
  X264Encoder(const ChannelSpec& spec, int gopFrames) : width_(spec.width), height_(spec.height) {
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0)
      KS_FAIL_LOG(peerLogger(), "x264_param_default_preset", "ultrafast/zerolatency");
    p.i_threads = 1;
    p.i_width = spec.width;
    p.i_height = spec.height;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = static_cast<std::uint32_t>(spec.fps);
    p.i_fps_den = 1;
    // The maximum interval forces the regular key frames, and a scene-cut threshold of 0 keeps
    // content changes from adding others. With 25, pictures 0, 25 and 50 are key frames.
    p.i_keyint_max = gopFrames;
    p.i_keyint_min = gopFrames;
    p.i_scenecut_threshold = 0;
    p.b_repeat_headers = 1;
    // Start codes instead of length prefixes let the joined units be parsed as one byte stream.
    p.b_annexb = 1;
    p.rc.i_rc_method = X264_RC_ABR;
    // Rates are in kilobits, so a buffer equal to the rate holds one second: 2000 means 250000
    // bytes.
    p.rc.i_bitrate = spec.bitrateKbps;
    p.rc.i_vbv_max_bitrate = spec.bitrateKbps;
    p.rc.i_vbv_buffer_size = spec.bitrateKbps;
    p.i_log_level = X264_LOG_ERROR;
    // The profile limits the settings made so far, so it has to come after them and before the
    // encoder is opened.
    if (x264_param_apply_profile(&p, "baseline") < 0) KS_FAIL_LOG(peerLogger(), "x264_param_apply_profile", "baseline");
    encoder_ = x264_encoder_open(&p);
    if (!encoder_) KS_FAIL_LOG(peerLogger(), "x264_encoder_open", spec.width << "x" << spec.height);
  }
  // Runs only after a completed constructor, so encoder_ is not null here.
  ~X264Encoder() override { x264_encoder_close(encoder_); }

  std::string header() override {
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder_, &nals, &count) < 0) KS_FAIL_LOG(peerLogger(), "x264_encoder_headers", "");
    return joinNals(nals, count);
  }

  ClipSample encode(const YuvPicture& picture) override {
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    // x264's plane pointers are not const, but it copies the input into its own frame and leaves
    // the picture unchanged.
    auto* base = const_cast<std::uint8_t*>(picture.data.data());
    in.img.plane[0] = base;
    in.img.plane[1] = base + width_ * height_;
    in.img.plane[2] = in.img.plane[1] + (width_ / 2) * (height_ / 2);
    in.img.i_stride[0] = width_;
    in.img.i_stride[1] = in.img.i_stride[2] = width_ / 2;
    // x264 expects rising timestamps, so the counter goes up by one for each picture and is never
    // reset.
    in.i_pts = pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    // The result is the byte count of the encoded picture; zero would mean it was held back, a
    // negative value an error.
    const int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
    // Without lookahead or reordering every picture comes out at once.
    if (size <= 0) KS_FAIL_LOG(peerLogger(), "x264_encoder_encode", "no picture for pts " << in.i_pts);
    // The key flag comes from what x264 actually produced, not from counting pictures.
    return ClipSample{joinNals(nals, count), out.b_keyframe != 0, 0};
  }

 private:
  int width_, height_;
  std::int64_t pts_ = 0;
  x264_t* encoder_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> newX264Encoder(const ChannelSpec& spec, int gopFrames) {
  return std::make_unique<X264Encoder>(spec, gopFrames);
}

}  // namespace ks::peer
