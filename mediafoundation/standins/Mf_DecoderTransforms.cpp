/*
 * Provides Media Foundation decoder transforms for H.264, MPEG-4 and Motion JPEG that decode
 * through the FFmpeg core. The host sets an input type, which opens the codec, feeds samples with
 * ProcessInput() and takes pictures with ProcessOutput(). Decoded pictures wait in a queue between
 * the two, and new input is refused until that queue is empty. When a picture's size differs from
 * the one last reported, output stops until the host sets a new output type. Registration installs
 * one class factory per codec.
 */
#include "mediafoundation/standins/Mf_DecoderTransforms.h"

#include <cstring>
#include <deque>
#include <vector>

#include "mediaplayer/ffmpeg/FFVideoCore.h"
#include "mediaplayer/ffmpeg/FFmpegLibrary.h"
#include "platform/imaging/ColorConvert.h"
#include "platform/mf/MediaFoundation.h"

namespace ks {
namespace {

using namespace mf;

// A decoded picture kept until the host takes it: tight 4:2:0 planes.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<BYTE> y, u, v;
};

// A width or height of zero leaves the frame size out of the type, which is how the input types
// are offered. The caller receives the one reference and must release it.
HRESULT videoType(const GUID& subtype, UINT32 width, UINT32 height, IMFMediaType** out) {
  ComPtr<IMFMediaType> type;
  if (HRESULT hr = MFCreateMediaType(type.put()); win::FAILED(hr)) return hr;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  if (width && height) type->SetUINT64(MF_MT_FRAME_SIZE, packSize(width, height));
  *out = type.detach();
  return win::S_OK;
}

class DecoderTransform final : public com::ComObject<IMFTransform> {
 public:
  // `inputs` are offered in order; the last one is the codec's own.
  // `sizeFromInput`: the input type carries the picture size.
  DecoderTransform(AVCodecID codec, std::vector<GUID> inputs, bool sizeFromInput)
      : codec_(codec), inputs_(std::move(inputs)), sizeFromInput_(sizeFromInput) {}

  HRESULT GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return win::E_POINTER;
    if (index >= inputs_.size()) return MF_E_NO_MORE_TYPES;
    return videoType(inputs_[index], 0, 0, type);
  }

  HRESULT SetInputType(DWORD stream, IMFMediaType* type, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return win::E_POINTER;
    GUID subtype;
    // Only the last offered subtype is accepted. For MPEG-4 the host is shown M4S2 at index 0 and
    // MP4V at index 1, and has to settle on the latter.
    if (win::FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != inputs_.back()) return MF_E_INVALIDMEDIATYPE;
    UINT64 size = 0;
    if (sizeFromInput_) {
      // The size packs the width into the upper 32 bits and the height into the lower, so 704x576
      // is (704 << 32) | 576. A zero in either half is refused.
      if (win::FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)) || !(size >> 32) || !(size & 0xffffffffu))
        return MF_E_INVALIDMEDIATYPE;
      width_ = reportedWidth_ = static_cast<int>(size >> 32);
      height_ = reportedHeight_ = static_cast<int>(size & 0xffffffffu);
    }
    initFFmpegLibrary();
    if (!openVideoCodec(core_, codec_)) return win::E_FAIL;
    inputSet_ = true;
    return win::S_OK;
  }

  HRESULT GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return win::E_POINTER;
    // H.264 input brings no size, so the width stays 0 and no output type can be offered until the
    // first picture has caused a stream change.
    if (!inputSet_ || width_ == 0) return MF_E_TRANSFORM_TYPE_NOT_SET;
    static constexpr GUID kOutputs[] = {MFVideoFormat_NV12, MFVideoFormat_YV12, MFVideoFormat_YUY2};
    if (index >= std::size(kOutputs)) return MF_E_NO_MORE_TYPES;
    return videoType(kOutputs[index], static_cast<UINT32>(width_), static_cast<UINT32>(height_), type);
  }

  HRESULT SetOutputType(DWORD stream, IMFMediaType* type, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!type) return win::E_POINTER;
    GUID subtype;
    UINT64 size = 0;
    if (win::FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || win::FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
      return MF_E_INVALIDMEDIATYPE;
    // The size must equal the current one exactly, since the transform does not scale.
    if ((subtype != MFVideoFormat_YV12 && subtype != MFVideoFormat_YUY2) ||
        size != packSize(static_cast<UINT32>(width_), static_cast<UINT32>(height_)))
      return MF_E_INVALIDMEDIATYPE;
    yv12_ = subtype == MFVideoFormat_YV12;
    outputSet_ = true;
    return win::S_OK;
  }

  HRESULT GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!info) return win::E_POINTER;
    if (!outputSet_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *info = MFT_OUTPUT_STREAM_INFO{};
    info->cbSize = static_cast<DWORD>(pictureBytes());
    info->cbAlignment = 1;
    return win::S_OK;
  }

  HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, std::uintptr_t) override {
    // A flush drops the waiting pictures along with the codec's own state, so nothing from before
    // a seek comes out after it. Other messages are accepted without any action.
    if (message == MFT_MESSAGE_COMMAND_FLUSH) {
      pending_.clear();
      core_.flush();
    }
    return win::S_OK;
  }

  HRESULT ProcessInput(DWORD stream, IMFSample* sample, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (!sample) return win::E_POINTER;
    if (!inputSet_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The host must drain ProcessOutput() until it asks for more input, which keeps the queue down
    // to the pictures of one sample.
    if (!pending_.empty()) return MF_E_NOTACCEPTING;
    ComPtr<IMFMediaBuffer> buffer;
    if (HRESULT hr = sample->ConvertToContiguousBuffer(buffer.put()); win::FAILED(hr)) return hr;
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    // A block the codec refuses yields no picture, as damaged input does.
    core_.send(data, length);
    buffer->Unlock();
    // One sample may yield no picture or several, so the core is emptied completely before
    // returning.
    FFPicture p;
    while (core_.receive(p)) pending_.push_back(copyOf(p));
    return win::S_OK;
  }

  HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
    if (count != 1 || !buffers || !status) return win::E_INVALIDARG;
    *status = 0;
    if (pending_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    const Picture& p = pending_.front();
    // The first H.264 picture always lands here, because the reported size starts at 0x0. The
    // picture stays queued: the host sets an output type for the new size and calls again to get
    // it.
    if (p.width != reportedWidth_ || p.height != reportedHeight_) {
      width_ = reportedWidth_ = p.width;
      height_ = reportedHeight_ = p.height;
      outputSet_ = false;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    if (!outputSet_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (!buffers->pSample) return win::E_INVALIDARG;
    ComPtr<IMFMediaBuffer> buffer;
    if (HRESULT hr = buffers->pSample->ConvertToContiguousBuffer(buffer.put()); win::FAILED(hr)) return hr;
    BYTE* out = nullptr;
    DWORD max = 0;
    buffer->Lock(&out, &max, nullptr);
    const std::size_t need = pictureBytes();
    // Checked before anything is written or removed, so the host can retry with a larger buffer
    // and still get the same picture.
    if (max < need) {
      buffer->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    write(p, out);
    buffer->SetCurrentLength(static_cast<DWORD>(need));
    buffer->Unlock();
    pending_.pop_front();
    return win::S_OK;
  }

 private:
  std::size_t pictureBytes() const {
    const std::size_t w = static_cast<std::size_t>(width_), h = static_cast<std::size_t>(height_);
    // At 704x576, YV12 needs 405504 + 2 * 101376 = 608256 bytes and YUY2, with two bytes per
    // pixel, needs 811008.
    return yv12_ ? w * h + 2 * ((w / 2) * (h / 2)) : w * h * 2;
  }

  static Picture copyOf(const FFPicture& p) {
    Picture c;
    c.width = p.width;
    c.height = p.height;
    const int cw = p.width / 2, ch = p.height / 2;
    // Copies row by row to drop the padding that the stride may add, so that write() can treat
    // each plane as one solid block.
    auto plane = [](std::vector<BYTE>& dst, const std::uint8_t* src, int stride, int w, int h) {
      dst.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      for (int r = 0; r < h; ++r) std::memcpy(&dst[static_cast<std::size_t>(r) * w], src + static_cast<std::ptrdiff_t>(r) * stride, w);
    };
    plane(c.y, p.planes[0], p.strides[0], p.width, p.height);
    plane(c.u, p.planes[1], p.strides[1], cw, ch);
    plane(c.v, p.planes[2], p.strides[2], cw, ch);
    return c;
  }

  void write(const Picture& p, BYTE* out) const {
    const int w = p.width, h = p.height, cw = w / 2, ch = h / 2;
    if (yv12_) {
      // Y, then V, then U, each tightly packed.
      std::memcpy(out, p.y.data(), p.y.size());
      std::memcpy(out + p.y.size(), p.v.data(), static_cast<std::size_t>(cw) * ch);
      std::memcpy(out + p.y.size() + static_cast<std::size_t>(cw) * ch, p.u.data(), static_cast<std::size_t>(cw) * ch);
      return;
    }
    // The conversion takes the planes as Y, U, V, unlike the YV12 layout above, and writes packed
    // rows of 2 * w bytes.
    const ipp::Ipp8u* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int steps[3] = {w, cw, cw};
    ipp::ippiYCbCr420ToYCbCr422_8u_P3C2R(src, steps, out, 2 * w, ipp::IppiSize{w, h});
  }

  AVCodecID codec_;
  std::vector<GUID> inputs_;
  bool sizeFromInput_;
  FFVideoCore core_;
  bool inputSet_ = false;
  bool outputSet_ = false;
  // Selects the output layout, and with it the size that pictureBytes() reports; it has meaning
  // once outputSet_ is true.
  bool yv12_ = false;
  int width_ = 0;
  int height_ = 0;
  // The size the host last learnt of; another one is a stream change.
  int reportedWidth_ = 0;
  int reportedHeight_ = 0;
  std::deque<Picture> pending_;
};

com::ClassFactory factoryOf(AVCodecID codec, std::vector<GUID> inputs, bool sizeFromInput) {
  // Captures by value because the factory is kept after this function has returned. Each call
  // makes a separate transform with its own codec state, and the reference from QueryInterface()
  // keeps it alive once the local pointer lets go.
  return [=](com::REFIID iid, void** out) {
    ComPtr<IMFTransform> t = com::makeObject<IMFTransform, DecoderTransform>(codec, inputs, sizeFromInput);
    return t->QueryInterface(iid, out);
  };
}

}  // namespace

void registerMfDecoderTransforms() {
  // The last argument is false for H.264 alone, whose size is learnt from the decoded pictures;
  // the other two refuse an input type without a frame size.
  com::registerClass(CLSID_CMSH264DecoderMFT, factoryOf(AV_CODEC_ID_H264, {MFVideoFormat_H264}, false));
  com::registerClass(CLSID_CMpeg4sDecMFT, factoryOf(AV_CODEC_ID_MPEG4, {MFVideoFormat_M4S2, MFVideoFormat_MP4V}, true));
  com::registerClass(CLSID_CMJpegDecMFT, factoryOf(AV_CODEC_ID_MJPEG, {MFVideoFormat_MJPG}, true));
}

}  // namespace ks
