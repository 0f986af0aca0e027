/*
 * Takes compressed H.264 samples on an input pin, decodes them with libavcodec and pushes raw
 * pictures out of an output pin. A sample travels in one call chain: the input pin's Receive calls
 * the filter's decode, which drains the codec and passes each picture to deliver, which fits it to
 * the connected type and copies it into a downstream buffer. The output pin builds its offers from
 * the input pin's connection type, so the input has to be connected first. Both pins share the
 * filter's lock.
 */
#include "mediafoundation/standins/Mf_DsH264Filter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mediaplayer/ffmpeg/FFVideoCore.h"
#include "mediaplayer/ffmpeg/FFmpegLibrary.h"
#include "platform/ds/DirectShow.h"
#include "platform/imaging/ColorConvert.h"

namespace ks {
namespace {

using namespace ds;

class H264Filter;

class H264Output final : public OutputPin {
 public:
  H264Output(H264Filter* filter, std::recursive_mutex& lock);
  HRESULT CheckMediaType(const MediaType& type) override {
    return type.subtype == MEDIASUBTYPE_YV12 || type.subtype == MEDIASUBTYPE_YUY2 ? win::S_OK : win::S_FALSE;
  }
  HRESULT GetMediaType(int position, MediaType* type) override;

 protected:
  HRESULT DecideBufferSize(MemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const BITMAPINFOHEADER* b = type_.bitmapHeader();
    if (!b) return VFW_E_TYPE_NOT_ACCEPTED;
    const long luma = static_cast<long>(b->biWidth) * b->biHeight;
    request->cBuffers = 1;
    // YV12 takes 12 bits a pixel and YUY2 16, so 320x240 gives 115200 or 153600 bytes. The plane
    // offsets in deliver rest on the same arithmetic, and the two have to change together.
    request->cbBuffer = type_.subtype == MEDIASUBTYPE_YV12 ? luma + luma / 2 : 2 * luma;
    ALLOCATOR_PROPERTIES actual;
    return allocator->SetProperties(*request, &actual);
  }

 private:
  H264Filter* owner_;
};

class H264Input final : public InputPin {
 public:
  H264Input(H264Filter* filter, std::recursive_mutex& lock);
  // Both dimensions must be positive because the output types, and from them the buffer sizes, are
  // computed from this header. S_FALSE refuses the type yet passes SUCCEEDED, so a caller has to
  // compare with S_OK.
  HRESULT CheckMediaType(const MediaType& type) override {
    const BITMAPINFOHEADER* b = type.bitmapHeader();
    return type.majortype == MEDIATYPE_Video && type.subtype == MEDIASUBTYPE_H264 && b && b->biWidth > 0 &&
                   b->biHeight > 0
               ? win::S_OK
               : win::S_FALSE;
  }
  HRESULT Receive(IMediaSample* sample) override;

 private:
  H264Filter* owner_;
};

class H264Filter final : public BaseFilter {
 public:
  H264Filter() {
    input_ = ComPtr<IPin>(new H264Input(this, lock_));
    output_ = ComPtr<IPin>(new H264Output(this, lock_));
  }
  int GetPinCount() override { return 2; }
  IPin* GetPin(int index) override { return index == 0 ? input_.get() : index == 1 ? output_.get() : nullptr; }

  H264Output& output() { return *static_cast<H264Output*>(output_.get()); }
  const MediaType& inputType() { return static_cast<H264Input*>(input_.get())->connectionType(); }

  HRESULT decode(IMediaSample* sample) {
    std::uint8_t* data = nullptr;
    if (win::FAILED(sample->GetPointer(&data))) return win::E_POINTER;
    if (!core_.isOpen()) {
      initFFmpegLibrary();
      if (!openVideoCodec(core_, AV_CODEC_ID_H264)) return win::E_FAIL;
    }
    // One sample may complete no picture, one or several, so the codec is drained before
    // returning; S_OK does not tell how many came out.
    core_.send(data, static_cast<std::size_t>(sample->GetActualDataLength()));
    FFPicture p;
    while (core_.receive(p)) deliver(p);
    return win::S_OK;
  }

 private:
  // The picture at the size of whole macroblocks, as decoders that output
  // their coded size give it: the last row and column repeated.
  FFPicture padded(const FFPicture& p, int width, int height) {
    // The copy's planes point into padding_, so the result holds only until the next call. With
    // 320x232 padded to 320x240, luma rows 232 to 239 repeat row 231 and chroma rows 116 to 119
    // repeat row 115.
    FFPicture out = p;
    out.width = width;
    out.height = height;
    for (int i = 0; i < 3; ++i) {
      const int sw = i ? p.width / 2 : p.width, sh = i ? p.height / 2 : p.height;
      const int dw = i ? width / 2 : width, dh = i ? height / 2 : height;
      std::vector<std::uint8_t>& plane = padding_[i];
      plane.resize(static_cast<std::size_t>(dw) * dh);
      for (int r = 0; r < dh; ++r) {
        const std::uint8_t* src = p.planes[i] + static_cast<std::ptrdiff_t>(std::min(r, sh - 1)) * p.strides[i];
        std::uint8_t* dst = plane.data() + static_cast<std::ptrdiff_t>(r) * dw;
        std::memcpy(dst, src, sw);
        std::memset(dst + sw, src[sw - 1], dw - sw);
      }
      out.planes[i] = plane.data();
      out.strides[i] = dw;
    }
    return out;
  }

  void deliver(const FFPicture& decoded) {
    H264Output& out = output();
    const BITMAPINFOHEADER* b = out.connectionType().bitmapHeader();
    if (!out.isConnected() || !b) return;
    // Rounds up to a multiple of 16: 232 becomes (232 + 15) & ~15 = 240. The minimum of 2 leaves
    // the halved chroma planes at least one sample each way, which padded needs to have a last row
    // and column to repeat.
    const bool coded = decoded.width >= 2 && decoded.height >= 2 && ((decoded.width + 15) & ~15) == b->biWidth &&
                       ((decoded.height + 15) & ~15) == b->biHeight;
    const FFPicture& p =
        coded && (decoded.width != b->biWidth || decoded.height != b->biHeight) ? padded(decoded, b->biWidth, b->biHeight)
                                                                                : decoded;
    if (b->biWidth != p.width || b->biHeight != p.height) {
      // Ask the renderer for the new size; nothing of this size goes out meanwhile.
      ComPtr<IPin> peer;
      // The picture that shows the new size is dropped whatever the peer answers.
      if (win::SUCCEEDED(out.ConnectedTo(peer.put())))
        peer->ReceiveConnection(&out, MediaType::video(out.connectionType().subtype, p.width, p.height));
      return;
    }
    ComPtr<IMediaSample> sample;
    if (win::FAILED(out.GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0))) return;
    std::uint8_t* dst = nullptr;
    sample->GetPointer(&dst);
    const int w = p.width, h = p.height, cw = w / 2, ch = h / 2;
    if (out.connectionType().subtype == MEDIASUBTYPE_YV12) {
      // Y, then Cr, then Cb, tightly packed.
      auto plane = [&](const std::uint8_t* src, int stride, int pw, int ph, std::uint8_t* to) {
        for (int r = 0; r < ph; ++r) std::memcpy(to + static_cast<std::ptrdiff_t>(r) * pw, src + static_cast<std::ptrdiff_t>(r) * stride, pw);
      };
      plane(p.planes[0], p.strides[0], w, h, dst);
      // The decoder's planes are ordered Y, Cb, Cr, so index 2 goes first. At 320x240 Cr starts at
      // byte 76800 and Cb at 96000.
      plane(p.planes[2], p.strides[2], cw, ch, dst + w * h);
      plane(p.planes[1], p.strides[1], cw, ch, dst + w * h + cw * ch);
      sample->SetActualDataLength(w * h + 2 * cw * ch);
    } else {
      ipp::ippiYCbCr420ToYCbCr422_8u_P3C2R(p.planes, p.strides, dst, 2 * w, ipp::IppiSize{w, h});
      sample->SetActualDataLength(2 * w * h);
    }
    out.Deliver(sample.get());
  }

  ComPtr<IPin> input_;
  ComPtr<IPin> output_;
  FFVideoCore core_;
  std::vector<std::uint8_t> padding_[3];
};

H264Output::H264Output(H264Filter* filter, std::recursive_mutex& lock) : OutputPin(filter, lock, PINDIR_OUTPUT), owner_(filter) {}

HRESULT H264Output::GetMediaType(int position, MediaType* type) {
  const BITMAPINFOHEADER* b = owner_->inputType().bitmapHeader();
  // Without a video header on the input type there is no size to offer. VFW_S_NO_MORE_ITEMS is
  // itself a success code, and type is left untouched with it.
  if (!b || position < 0 || position > 1) return VFW_S_NO_MORE_ITEMS;
  *type = MediaType::video(position == 0 ? MEDIASUBTYPE_YV12 : MEDIASUBTYPE_YUY2, b->biWidth, b->biHeight);
  return win::S_OK;
}

H264Input::H264Input(H264Filter* filter, std::recursive_mutex& lock) : InputPin(filter, lock, PINDIR_INPUT), owner_(filter) {}

HRESULT H264Input::Receive(IMediaSample* sample) { return sample ? owner_->decode(sample) : win::E_POINTER; }

}  // namespace

void registerDsDecoderFilters() {
  registerFilterGraph();
  for (const com::CLSID& clsid :
       {CLSID_CMCAVCVD, CLSID_CCoreAVCVD, CLSID_CDivXAVCVD, CLSID_CElecardAVCVD, CLSID_CLavFilterDecoder}) {
    // QueryInterface takes the caller's reference and f drops its own on return, so an object
    // asked for an interface it lacks is destroyed here.
    com::registerClass(clsid, [](REFIID iid, void** out) {
      ComPtr<IBaseFilter> f = com::makeObject<IBaseFilter, H264Filter>();
      return f->QueryInterface(iid, out);
    });
  }
}

}  // namespace ks
