/*
 * Runs coded pictures through Media Foundation decoder transforms and converts what comes out into
 * the owner's buffer. A sample is wrapped by createInputSample, given to the transform, and
 * takeOutput then fetches pictures and passes each to deliverOutputSample. H.264 makes its
 * transform in init and follows size changes in place; MPEG-4 and JPEG wait for a key frame that
 * tells the size, and build a new transform whenever that size differs from width_ and height_.
 * checkOutputFormat sets the picture format, size and buffer size that the output side relies on,
 * so it has to run before pictures are taken.
 */
#include "mediafoundation/transform/Mf_TransformDecoders.h"

#include <cstring>

#include "domainschema/MediaSampleKind.h"
#include "kscore/base/AssertionException.h"
#include "kscore/base/KsMutex.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediafoundation/plugins/Mf_PerThread.h"
#include "mediafoundation/probes/PictureSizeProbes.h"
#include "mediafoundation/standins/Mf_DecoderTransforms.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/jpeg/IjlImage.h"
#include "platform/imaging/ColorConvert.h"

namespace ks {

using namespace mf;

namespace {

// The failing call and its result code go to the log only; the assertion text is the same for
// every call.
[[noreturn]] void comFailed(const char* call, HRESULT hr) {
  LOG4CPLUS_ERROR(mediaFoundationLogger(), call << " failed, hRes: " << com::hresultText(hr));
  KS_FAIL("0 && \"Calls to \"\"COM/OLE\"\" failed.\"");
}

void check(HRESULT hr, const char* call) {
  if (win::FAILED(hr)) comFailed(call, hr);
}

Mf_MfplatFunctions* gMfplat = nullptr;

}  // namespace

// The checks raise before the object is made, so whoever gets the reference can call both
// factories without testing them.
const Mf_MfplatFunctions& Mf_MfplatFunctions::instance() {
  return *lazyStatic(gMfplat, [] {
    const MfplatLibrary* lib = loadMfplat();
    KS_CHECK(lib, "hMfplat");
    KS_CHECK(lib->MFCreateSample, "MFCreateSample");
    KS_CHECK(lib->MFCreateMemoryBuffer, "MFCreateMemoryBuffer");
    return new Mf_MfplatFunctions(*lib);
  });
}

// If instance() raises, the constructor does not complete, so no decoder exists without the
// platform library.
Mf_MatrixDecoderBase::Mf_MatrixDecoderBase() : mf_(Mf_MfplatFunctions::instance()) {}

Mf_MatrixDecoderBase::~Mf_MatrixDecoderBase() {
  outputSample_.reset();
  decoder_.reset();
}

// Returns a reference, so the case without a header needs a string that outlives the call.
const std::string& Mf_MatrixDecoderBase::id() const {
  static const std::string none;
  return header_ ? header_->Id : none;
}

// Returns an empty text at once when INFO logging is off, which saves the calls on the type. A
// missing subtype is left out of the text, while a failing major type raises.
std::string Mf_MatrixDecoderBase::logMediaType(IMFMediaType* type) const {
  if (!mediaFoundationLogger().isEnabledFor(log4cplus::INFO_LOG_LEVEL)) return {};
  GUID major, sub;
  check(type->GetMajorType(&major), "type->GetMajorType(&major)");
  std::string text = "major: " + com::guidText(major);
  if (win::SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &sub))) text += ", sub: " + com::guidText(sub);
  return text;
}

void Mf_MatrixDecoderBase::checkOutputFormat() {
  // Cleared first and set again only at the end of a successful choice, so a call that raises in
  // between leaves no format that deliverOutputSample would act on.
  outputSubtype_ = kSubtypeNone;
  LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " checkOutputFormat().1");
  for (DWORD index = 0;; ++index) {
    ComPtr<IMFMediaType> type;
    // Any failure ends the search, including the normal one at the end of the list. Types without
    // a subtype or in another format are skipped, and the first match is taken.
    if (win::FAILED(decoder_->GetOutputAvailableType(0, index, type.put()))) break;
    GUID sub;
    if (win::FAILED(type->GetGUID(MF_MT_SUBTYPE, &sub))) continue;
    if (sub != MFVideoFormat_YV12 && sub != MFVideoFormat_YUY2) continue;
    const std::int32_t code = sub == MFVideoFormat_YV12 ? kSubtypeYv12 : kSubtypeYuy2;
    UINT64 vsz = 0;
    check(type->GetUINT64(MF_MT_FRAME_SIZE, &vsz), "type->GetUINT64(MF_MT_FRAME_SIZE, &vsz)");
    // The width is in the upper 32 bits and the height in the lower: 0x0000078000000438 is 1920 x
    // 1080. 64-bit values keep a huge size from turning negative before the limit check.
    const std::int64_t w = static_cast<std::int64_t>(vsz >> 32), h = static_cast<std::int64_t>(vsz & 0xffffffffu);
    // A size no camera sends would only lead to an allocation that fails later.
    KS_CHECK_LOG(pictureWithinLimits(w, h), mediaFoundationLogger(), "vsz", w << "x" << h);
    width_ = static_cast<std::int32_t>(w);
    height_ = static_cast<std::int32_t>(h);
    LOG4CPLUS_INFO(mediaFoundationLogger(),
                   "Selected: " << logMediaType(type.get()) << ", fmt: " << code << ", sz: " << width_ << "x" << height_);
    check(decoder_->SetOutputType(0, type.get(), 0), "decoder->SetOutputType(0, type, 0)");
    MFT_OUTPUT_STREAM_INFO info;
    // Asked after SetOutputType, because the buffer size depends on the chosen type.
    // createOutputSample allocates this many bytes.
    check(decoder_->GetOutputStreamInfo(0, &info), "decoder->GetOutputStreamInfo(0, &outinfo)");
    LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " output sample buffer: " << info.cbSize << ", flags: " << info.dwFlags);
    outputBufferSize_ = static_cast<std::int32_t>(info.cbSize);
    outputSubtype_ = code;
    break;
  }
  LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " checkOutputFormat().2, found: " << (outputSubtype_ ? 1 : 0)
                                               << ", sz: " << width_ << "x" << height_);
}

// The coded bytes are copied into a platform buffer, so the transform holds its own data and not a
// pointer into the sample's body.
ComPtr<IMFSample> Mf_MatrixDecoderBase::createInputSample(const MediaSampleRec& sample) {
  const DWORD sz = static_cast<DWORD>(bodySize(sample.body));
  ComPtr<IMFSample> samp;
  check(mf_.library.MFCreateSample(samp.put()), "mf->MFCreateSample(&samp)");
  ComPtr<IMFMediaBuffer> buffer;
  check(mf_.library.MFCreateMemoryBuffer(sz, buffer.put()), "mf->MFCreateMemoryBuffer(sz, &buffer)");
  BYTE* pData = nullptr;
  check(buffer->Lock(&pData, nullptr, nullptr), "buffer->Lock(&pData, 0, 0)");
  if (sz) std::memcpy(pData, bodyBytes(sample.body), sz);
  // A new memory buffer has a current length of 0, whatever its capacity. Without this the
  // transform would see an empty sample.
  check(buffer->SetCurrentLength(sz), "buffer->SetCurrentLength(sz)");
  check(buffer->Unlock(), "buffer->Unlock()");
  check(samp->AddBuffer(buffer.get()), "samp->AddBuffer(buffer)");
  // Marks key frames as points where decoding can start.
  if (isKeyFrameSample(sample.F)) check(samp->SetUINT32(MFSampleExtension_CleanPoint, 1), "samp->SetUINT32(MFSampleExtension_CleanPoint, 1)");
  return samp;
}

void Mf_MatrixDecoderBase::createOutputSample() {
  ComPtr<IMFMediaBuffer> outsampbuf;
  check(mf_.library.MFCreateMemoryBuffer(static_cast<DWORD>(outputBufferSize_), outsampbuf.put()),
        "mf->MFCreateMemoryBuffer(outsampsz, &outsampbuf)");
  ComPtr<IMFSample> outsamp;
  check(mf_.library.MFCreateSample(outsamp.put()), "mf->MFCreateSample(&outsamp)");
  check(outsamp->AddBuffer(outsampbuf.get()), "outsamp->AddBuffer(outsampbuf)");
  // Stored only when complete, so a failure above does not leave a sample without a buffer for
  // takeOutput to use.
  outputSample_ = outsamp;
}

void Mf_MatrixDecoderBase::deliverOutputSample(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> mbuf;
  check(sample->ConvertToContiguousBuffer(mbuf.put()), "outsamp->ConvertToContiguousBuffer(&mbuf)");
  BYTE* pData = nullptr;
  DWORD length = 0;
  check(mbuf->Lock(&pData, nullptr, &length), "mbuf->Lock(&pData, 0, 0)");
  const int w = width_, h = height_;
  const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // The transform's buffer is read only as far as it holds a whole picture.
  const std::size_t need = outputSubtype_ == kSubtypeYv12 ? luma + 2 * (luma / 4) : outputSubtype_ == kSubtypeYuy2 ? 2 * luma : 0;
  bool delivered = true;
  if (need && length < need) {
    LOG4CPLUS_WARN(mediaFoundationLogger(), id() << " picture buffer too short: " << length << " < " << need);
    delivered = false;
  } else if (need) {
    const int bpp = wantsRgb() ? 3 : 2;
    // The row size in the owner's format is what counts here, not the transform's: 640 pixels take
    // 1920 bytes as B, G, R and 1280 as YUY2.
    delivered = outputFits(static_cast<std::int64_t>(w) * bpp, h);
    const ipp::IppiSize roi{w, h};
    if (delivered && outputSubtype_ == kSubtypeYv12) {
      // Y, then V, then U.
      const ipp::Ipp8u* planes[3] = {pData, pData + luma + luma / 4, pData + luma};
      const int steps[3] = {w, w / 2, w / 2};
      if (wantsRgb()) ipp::ippiYUV420ToBGR_8u_P3C3R(planes, steps, outBuffer_, outStride_, roi);
      else ipp::ippiYCbCr420ToYCbCr422_8u_P3C2R(planes, steps, outBuffer_, outStride_, roi);
    } else if (delivered) {
      if (wantsRgb()) ipp::ippiYCbCr422ToBGR_8u_C2C3R(pData, 2 * w, outBuffer_, outStride_, roi);
      else ipp::ippiCopy_8u_C1R(pData, 2 * w, outBuffer_, outStride_, ipp::IppiSize{2 * w, h});
    }
  }
  // pData is valid only while the buffer is locked, so this comes after the last copy. The site is
  // told afterwards, and only if the picture was not dropped.
  check(mbuf->Unlock(), "mbuf->Unlock()");
  if (delivered) pictureWritten();
}

// Loops because one input can release several pictures, or none. The normal end is the transform
// asking for more input; a failure other than that or a stream change raises.
std::int32_t Mf_MatrixDecoderBase::takeOutput(bool renegotiate) {
  std::int32_t count = 0;
  for (;;) {
    // The caller supplies the memory for the picture here. A sample left unused when the transform
    // asked for input is kept and serves the next call.
    if (!outputSample_) createOutputSample();
    MFT_OUTPUT_DATA_BUFFER out;
    out.pSample = outputSample_.get();
    DWORD status = 0;
    const HRESULT hro = decoder_->ProcessOutput(0, 1, &out, &status);
    if (hro == MF_E_TRANSFORM_NEED_MORE_INPUT) return count;
    if (hro == MF_E_TRANSFORM_STREAM_CHANGE) {
      // This sample was sized for the old format, and a new one is made once the new buffer size
      // is known.
      outputSample_.reset();
      if (!renegotiate) {
        // No real picture is 0 x 0, so the next key frame with a readable size counts as a change
        // and builds a new transform. Until then decodeSample finds no decoder_ and returns 0.
        width_ = height_ = 0;
        decoder_.reset();
        return count;
      }
      checkOutputFormat();
      announceOutputSegment();
    } else if (hro == win::S_OK) {
      deliverOutputSample(outputSample_.get());
      // Dropped after each picture, so the next one is written into a fresh buffer.
      outputSample_.reset();
      ++count;
    } else if (win::FAILED(hro)) {
      comFailed("hro", hro);
    }
  }
}

HRESULT Mf_MatrixDecoderBase::drainOutput() {
  takeOutput(true);
  // takeOutput(true) returns only when the transform wants input, so this is the one possible
  // result.
  return MF_E_TRANSFORM_NEED_MORE_INPUT;
}

std::int32_t Mf_MatrixDecoderBase::feedSized(const MediaSampleRec& sample) {
  ComPtr<IMFSample> samp = createInputSample(sample);
  const HRESULT hr = decoder_->ProcessInput(0, samp.get(), 0);
  // MF_E_NOTACCEPTING says that output is waiting to be fetched, so it leads to takeOutput and is
  // not raised as a failure.
  if (hr == win::S_OK || hr == MF_E_NOTACCEPTING) return takeOutput(false);
  if (win::FAILED(hr)) comFailed("hr", hr);
  return 0;
}

// Reads width_ and height_, so callers set them first. The steps follow the transform's own order:
// input type, then output type, then the message that streaming begins.
void Mf_MatrixDecoderBase::createSizedTransform(const com::CLSID& clsid, const char* createText, bool searchMp4v) {
  outputSample_.reset();
  decoder_.reset();
  ComPtr<IMFTransform> created;
  check(com::createInstance(clsid, created), createText);
  decoder_ = created;
  const UINT64 size = packSize(static_cast<UINT32>(width_), static_cast<UINT32>(height_));
  auto setInput = [&](IMFMediaType* type) {
    // The size must be on the type before the type is set; the offered output types are derived
    // from it.
    check(type->SetUINT64(MF_MT_FRAME_SIZE, size), "type->SetUINT64(MF_MT_FRAME_SIZE, PackSize(out_width, out_height))");
    check(decoder_->SetInputType(0, type, 0), "hr = decoder->SetInputType(0, type, 0)");
    LOG4CPLUS_INFO(mediaFoundationLogger(), "Input type OK.");
  };
  ComPtr<IMFMediaType> type;
  if (searchMp4v) {
    check(decoder_->GetInputAvailableType(0, 0, type.put()), "decoder->GetInputAvailableType(0, 0, &type)");
    // Walks the offered input types until one has the subtype MP4V. The end of the list stops the
    // search quietly, any other failure raises.
    for (DWORD index = 0;; ++index) {
      const HRESULT hr = decoder_->GetInputAvailableType(0, index, type.put());
      if (hr == MF_E_NO_MORE_TYPES) break;
      if (win::FAILED(hr)) comFailed("hr", hr);
      GUID sub;
      if (win::SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &sub)) && sub == MFVideoFormat_MP4V) {
        setInput(type.get());
        break;
      }
    }
  } else if (win::SUCCEEDED(decoder_->GetInputAvailableType(0, 0, type.put()))) {
    LOG4CPLUS_INFO(mediaFoundationLogger(),
                   id() << " setting size: " << logMediaType(type.get()) << ", sz: " << width_ << "x" << height_);
    setInput(type.get());
  }
  // Stores the size of the chosen output type in width_ and height_, replacing the values used
  // above. The next key frame's size is compared with these.
  checkOutputFormat();
  check(decoder_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0),
        "decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0)");
  LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " Mf_MatrixDecoder: init OK");
}

void Mf_H264MatrixDecoder::init() {
  Mf_ThreadSpecific::instance();
  KS_CHECK(header_ && header_->Codec == "FF_H264", "seg->Codec == \"FF_H264\"");
  check(com::createInstance(CLSID_CMSH264DecoderMFT, decoder_),
        "CoCreateInstance(__uuidof(CMSH264DecoderMFT), 0, CLSCTX_INPROC_SERVER, __uuidof(IMFTransform), "
        "(LPVOID*)&decoder)");
  ComPtr<IMFMediaType> type;
  check(decoder_->GetInputAvailableType(0, 0, type.put()), "decoder->GetInputAvailableType(0, 0, &type)");
  // Set as offered, without a size. The transform finds the size in the stream and reports a
  // stream change, which takeOutput(true) answers by choosing the output type again.
  check(decoder_->SetInputType(0, type.get(), 0), "decoder->SetInputType(0, type, 0)");
  checkOutputFormat();
  check(decoder_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0),
        "decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0)");
  LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " Mf_MatrixDecoder: init OK");
}

std::int32_t Mf_H264MatrixDecoder::decodeSample(MediaSampleRec& sample, std::int32_t) {
  ComPtr<IMFSample> samp = createInputSample(sample);
  decoder_->ProcessInput(0, samp.get(), 0);
  drainOutput();
  // The result is 0 however many pictures came out; the owner learns of them through
  // pictureWritten.
  return 0;
}

void Mf_H264MatrixDecoder::flush() {
  if (!decoder_) return;
  // Tells the transform to give out the pictures it still holds back, which drainOutput then
  // collects. Before init there is no transform and nothing to do.
  decoder_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
  drainOutput();
}

// Makes no transform: its input type needs a size, which is known only when decodeSample meets a
// key frame.
void Mf_MPEG4MatrixDecoder::init() {
  Mf_ThreadSpecific::instance();
  KS_CHECK(header_ && (header_->Codec == "MPEG4" || header_->Codec == "FF_MPEG4"),
           "seg->Codec == \"MPEG4\" || seg->Codec == \"FF_MPEG4\"");
}

std::int32_t Mf_MPEG4MatrixDecoder::decodeSample(MediaSampleRec& sample, std::int32_t) {
  std::int32_t w = 0, h = 0;
  // Other frames skip the probe and go to the current transform. A key frame whose size cannot be
  // read does the same and keeps the old size.
  if (isKeyFrameSample(sample.F) && probeMpeg4VolSize(bodyBytes(sample.body), bodySize(sample.body), &w, &h) &&
      (w != width_ || h != height_)) {
    width_ = w;
    height_ = h;
    announceOutputSegment();
    createSizedTransform(CLSID_CMpeg4sDecMFT,
                         "CoCreateInstance(__uuidof(CMpeg4sDecMFT), 0, CLSCTX_INPROC_SERVER, __uuidof(IMFTransform), "
                         "(LPVOID*)&decoder)",
                         true);
  }
  // Samples before the first key frame with a readable size end here, as do those after a stream
  // change has dropped the transform.
  if (!decoder_) return 0;
  return feedSized(sample);
}

Mf_JpegMatrixDecoder::Mf_JpegMatrixDecoder() = default;
// Defined here and not in the header, where IjlImage is only declared: unique_ptr needs the full
// type to delete it.
Mf_JpegMatrixDecoder::~Mf_JpegMatrixDecoder() = default;

void Mf_JpegMatrixDecoder::init() {
  Mf_ThreadSpecific::instance();
  KS_CHECK(header_ && header_->Codec == "JPEG", "seg->Codec == \"JPEG\"");
  recreateIjlImage(ijl_);
}

std::int32_t Mf_JpegMatrixDecoder::decodeSample(MediaSampleRec& sample, std::int32_t) {
  if (isKeyFrameSample(sample.F) && ijl_) {
    ijl::JPEG_CORE_PROPERTIES& image = ijl_->image;
    image.JPGBytes = const_cast<std::uint8_t*>(bodyBytes(sample.body));
    image.JPGSizeBytes = static_cast<std::uint32_t>(bodySize(sample.body));
    // Only the header is read here, to learn the size; the pixels come from the transform.
    if (ijl::ijlRead(&image, ijl::IJL_JBUFF_READPARAMS) != ijl::IJL_OK ||
        !pictureWithinLimits(image.JPGWidth, image.JPGHeight)) {
      // Starts over with a fresh reader after a bad header or a size beyond the limits. width_,
      // height_ and the transform stay, so the sample still goes to an existing transform below.
      recreateIjlImage(ijl_);
    } else if (image.JPGWidth != width_ || image.JPGHeight != height_) {
      width_ = image.JPGWidth;
      height_ = image.JPGHeight;
      announceOutputSegment();
      createSizedTransform(CLSID_CMJpegDecMFT,
                           "CoCreateInstance(__uuidof(CMJpegDecMFT), 0, CLSCTX_INPROC_SERVER, "
                           "__uuidof(IMFTransform), (LPVOID*)&decoder)",
                           false);
    }
  }
  if (!decoder_) return 0;
  return feedSized(sample);
}

}  // namespace ks
