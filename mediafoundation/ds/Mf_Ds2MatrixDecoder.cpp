/*
 * Decodes H.264 samples through a DirectShow graph of three filters: a source fed by this class,
 * the decoder and an export filter that hands pictures back. decodeSample() builds the graph when
 * a key frame shows a new size, and deliver() copies each sample into the source pin. The graph
 * calls back to agree on types and to pass decoded pictures to receiveSample(), which converts
 * them into the output buffer. width_, height_ and outputSubtype_ are shared by both directions;
 * state_ decides whether samples are accepted and carries a rebuild request from setExportType()
 * to decodeSample().
 */
#include "mediafoundation/ds/Mf_Ds2MatrixDecoder.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "domainschema/MediaSampleKind.h"
#include "kscore/base/AssertionException.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediafoundation/plugins/Mf_PerThread.h"
#include "mediafoundation/probes/PictureSizeProbes.h"
#include "mediafoundation/standins/Mf_DsH264Filter.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaRecords.h"
#include "platform/imaging/ColorConvert.h"

namespace ks {

using namespace ds;

namespace {

// In units of 100 ns, so 30 ms.
constexpr REFERENCE_TIME kSampleDuration = 300000;

// Turns a failed HRESULT into a log entry and an AssertionException, which buildGraph() and
// decodeSample() catch and record as kFailed. Success codes other than S_OK pass.
void check(HRESULT hr, const std::string& call) {
  if (win::SUCCEEDED(hr)) return;
  LOG4CPLUS_ERROR(mediaFoundationLogger(), call << " failed, hRes: " << com::hresultText(hr));
  KS_FAIL("0 && \"Calls to \"\"COM/OLE\"\" failed.\"");
}

// |a - b| without overflow, kept below the largest time a stop time can take.
REFERENCE_TIME distance(std::int64_t a, std::int64_t b) {
  // Subtracting as unsigned keeps extremes defined: the largest int64 minus -1 is 2^63, which no
  // signed 64-bit value can hold, and is then cut to max.
  const std::uint64_t d = a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                 : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  const std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<REFERENCE_TIME>::max() - kSampleDuration);
  return static_cast<REFERENCE_TIME>(d < max ? d : max);
}

}  // namespace

Mf_Ds2MatrixDecoder::~Mf_Ds2MatrixDecoder() {
  // The pin belongs to a filter in the graph, so it is let go before the graph is.
  sourcePin_ = nullptr;
  graph_.reset();
}

void Mf_Ds2MatrixDecoder::init() { Mf_ThreadSpecific::instance(); }

const com::CLSID& Mf_Ds2MatrixDecoder::filterClass() const { return CLSID_CCoreAVCVD; }
const com::CLSID& Mf_Ds2MatrixDecoderMC::filterClass() const { return CLSID_CMCAVCVD; }
const com::CLSID& Mf_Ds2MatrixDecoderDivX::filterClass() const { return CLSID_CDivXAVCVD; }
const com::CLSID& Mf_Ds2MatrixDecoderElecard::filterClass() const { return CLSID_CElecardAVCVD; }
const com::CLSID& Mf_Ds2MatrixDecoderLavFilter::filterClass() const { return CLSID_CLavFilterDecoder; }

com::ComPtr<IBaseFilter> Mf_Ds2MatrixDecoder::createDecoderFilter() {
  com::ComPtr<IBaseFilter> decoder;
  check(com::CoCreateInstance(filterClass(), nullptr, com::CLSCTX_INPROC_SERVER, IBaseFilter::kIid, decoder.putVoid()),
        std::string("CoCreateInstance(__uuidof(") + filterName() +
            "), 0, CLSCTX_INPROC_SERVER, __uuidof(IBaseFilter), (LPVOID*)&decoder)");
  return decoder;
}

// Swallows the failure and leaves kFailed, so decodeSample() drops samples until a key frame
// brings a size different from the stored one.
void Mf_Ds2MatrixDecoder::buildGraph() {
  try {
    build();
    state_ = kRunning;
  } catch (const AssertionException&) {
    state_ = kFailed;
  }
}

void Mf_Ds2MatrixDecoder::build() {
  // A type the renderer is given while the graph connects needs no rebuild.
  state_ = kNotBuilt;
  sourcePin_ = nullptr;
  // Zero means not set: the next delivered sample starts the time line anew.
  baseTime_ = 0;
  outSegment_.reset();
  graph_.reset();
  graph_ = std::make_unique<Mf_FilterGraph>();
  check(graph_->InitFilterGraph(), "graph->InitFilterGraph()");

  com::ComPtr<Mf_FilterGraph::Filter> importFilter(new Mf_FilterGraph::Filter());
  importFilter->setSite(this);
  sourcePin_ = importFilter->addImportPin();
  com::ComPtr<IBaseFilter> import;
  check(importFilter->QueryInterface(IBaseFilter::kIid, import.putVoid()), "importFilter->queryInterface(&import)");
  check(graph_->AddFilter(import.get(), L"SourceInput"), "graph->AddFilter(L\"SourceInput\", import)");

  com::ComPtr<IBaseFilter> decoder = createDecoderFilter();
  check(graph_->AddFilter(decoder.get(), L"Decoder"), "graph->AddFilter(L\"Decoder\", decoder)");
  // Connecting asks getImportType() for the type to offer, so width_ and height_ must already hold
  // the new size. The decoder's input is joined before its output, where checkExportType() and
  // setExportType() settle the picture format.
  check(graph_->Connect(import.get(), 0, decoder.get(), 0), "graph->Connect(import, 0, decoder, 0)");

  com::ComPtr<Mf_FilterGraph::Filter> exportFilter(new Mf_FilterGraph::Filter());
  exportFilter->setSite(this);
  exportFilter->addExportPin();
  com::ComPtr<IBaseFilter> exprt;
  check(exportFilter->QueryInterface(IBaseFilter::kIid, exprt.putVoid()), "exportFilter->queryInterface(&exprt)");
  check(graph_->AddFilter(exprt.get(), L"Export"), "graph->AddFilter(L\"Export\", exprt)");
  check(graph_->Connect(decoder.get(), 0, exprt.get(), 0), "graph->Connect(decoder, 0, exprt, 0)");

  LOG4CPLUS_INFO(mediaFoundationLogger(), "Mf_DsMatrixDecoder.OK");
  check(graph_->Run(), "graph->Run()");
}

std::int32_t Mf_Ds2MatrixDecoder::decodeSample(MediaSampleRec& sample, std::int32_t) {
  std::int32_t w = 0, h = 0;
  // Only key frames are probed, and a sample whose size cannot be read keeps the current graph.
  if (isKeyFrameSample(sample.F) && probeH264SpsSize(bodyBytes(sample.body), bodySize(sample.body), &w, &h) &&
      (w != width_ || h != height_)) {
    width_ = w;
    height_ = h;
    buildGraph();
  }
  if (state_ != kRunning) return 0;
  try {
    deliver(sample);
    // A format change reported during deliver() is acted on only here, after the call into the
    // graph has returned, because build() destroys that graph.
    if (state_ == kRebuild) {
      state_ = kNotBuilt;
      build();
      state_ = kRunning;
    }
  } catch (const AssertionException&) {
    state_ = kFailed;
  }
  return 0;
}

void Mf_Ds2MatrixDecoder::deliver(const MediaSampleRec& sample) {
  com::ComPtr<IMediaSample> samp;
  check(sourcePin_->getDeliveryBuffer(samp.put(), nullptr, nullptr, 0), "importPin->getDeliveryBuffer(&samp, 0, 0, 0)");
  const std::size_t size = bodySize(sample.body);
  // A sample larger than the pin's buffer is dropped without failing the graph; the next one is
  // tried as usual.
  if (static_cast<std::size_t>(samp->GetSize()) < size) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), "error!");
    return;
  }
  if (baseTime_ == 0) baseTime_ = sample.T;
  // Must come before Receive(), because receiveSample() drops pictures while no segment is set.
  if (!outSegment_) announceOutputSegment();
  std::uint8_t* ptr = nullptr;
  check(samp->GetPointer(&ptr), "samp->GetPointer(&ptr)");
  if (size) std::memcpy(ptr, bodyBytes(sample.body), size);
  check(samp->SetActualDataLength(static_cast<long>(size)), "samp->SetActualDataLength(bufsz)");
  samp->SetSyncPoint(isKeyFrameSample(sample.F));
  // With a first sample at T = 5000000, one at 5400000 gets start 400000 and stop 700000.
  REFERENCE_TIME start = distance(sample.T, baseTime_), stop = start + kSampleDuration;
  samp->SetTime(&start, &stop);
  sourcePin_->memInputPin()->Receive(samp.get());
}

void Mf_Ds2MatrixDecoder::receiveSample(std::int32_t, IMediaSample* sample) {
  const std::string& id = header_ ? header_->Id : std::string();
  if (!outSegment_ || !outBuffer_) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), id << " dropping output: " << sample->GetSize());
    return;
  }
  std::uint8_t* pData = nullptr;
  check(sample->GetPointer(&pData), "pSample->GetPointer(&pData)");
  const long size = sample->GetSize();
  const int w = width_, h = height_;
  const long luma = static_cast<long>(w) * h;
  const ipp::IppiSize roi{w, h};
  // Bytes per output pixel: 3 for BGR, 2 for packed 4:2:2.
  const int bpp = wantsRgb() ? 3 : 2;
  if (outputSubtype_ == kSubtypeYv12) {
    // One full luma plane plus two chroma planes of a quarter each: 640x480 needs 307200 + 153600
    // = 460800 bytes.
    if (size != luma + luma / 2) {
      LOG4CPLUS_INFO(mediaFoundationLogger(), id << " YV12 Size incorrect, sz: " << size);
      return;
    }
    // The row length is computed in 64 bits, so the multiplication cannot overflow before the
    // check.
    if (!outputFits(static_cast<std::int64_t>(w) * bpp, h)) return;
    // Y, then Cr, then Cb.
    const ipp::Ipp8u* planes[3] = {pData, pData + luma + luma / 4, pData + luma};
    // The conversion takes Cb before Cr while YV12 stores Cr first, hence the swapped offsets
    // above: at 640x480 Cb starts at 384000 and Cr at 307200. Chroma rows are half as wide.
    const int steps[3] = {w, w / 2, w / 2};
    if (wantsRgb()) ipp::ippiYUV420ToBGR_8u_P3C3R(planes, steps, outBuffer_, outStride_, roi);
    else ipp::ippiYCbCr420ToYCbCr422_8u_P3C2R(planes, steps, outBuffer_, outStride_, roi);
  } else {
    // YUY2 packs two bytes per pixel, 614400 for 640x480.
    if (size != 2 * luma) {
      LOG4CPLUS_INFO(mediaFoundationLogger(), id << " YUY2 Size incorrect, sz: " << size);
      return;
    }
    if (!outputFits(static_cast<std::int64_t>(w) * bpp, h)) return;
    if (wantsRgb()) ipp::ippiYCbCr422ToBGR_8u_C2C3R(pData, 2 * w, outBuffer_, outStride_, roi);
    else ipp::ippiCopy_8u_C1R(pData, 2 * w, outBuffer_, outStride_, ipp::IppiSize{2 * w, h});
  }
  pictureWritten();
}

// Either format is accepted until setExportType() has stored one; from then on, rebuilds included,
// only that one is, so the output format does not switch between graphs.
bool Mf_Ds2MatrixDecoder::checkExportType(std::int32_t, const MediaType& type) {
  if (type.subtype != MEDIASUBTYPE_YUY2 && type.subtype != MEDIASUBTYPE_YV12) return false;
  if (type.formattype != FORMAT_VideoInfo && type.formattype != FORMAT_VideoInfo2) return false;
  if (outputSubtype_ == kSubtypeYv12) return type.subtype == MEDIASUBTYPE_YV12;
  if (outputSubtype_ == kSubtypeYuy2) return type.subtype == MEDIASUBTYPE_YUY2;
  return true;
}

HRESULT Mf_Ds2MatrixDecoder::getImportType(int position, MediaType* type) {
  if (position != 0) return com::E_UNEXPECTED;
  *type = MediaType::video(MEDIASUBTYPE_H264, width_, height_);
  // Points into the type's own format bytes, so the write below changes the type being offered.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->format.data());
  vih->bmiHeader.biCompression = 0;
  return win::S_OK;
}

void Mf_Ds2MatrixDecoder::setExportType(const MediaType& type, bool) {
  LOG4CPLUS_INFO(mediaFoundationLogger(), static_cast<const void*>(this) << " SetMediaType...");
  const std::int32_t code = type.subtype == MEDIASUBTYPE_YV12 ? kSubtypeYv12 : kSubtypeYuy2;
  const BITMAPINFOHEADER* b = type.bitmapHeader();
  if (!b) return;
  // A negative biHeight marks a top-down picture, so only its magnitude counts; the 64-bit form
  // also holds the magnitude of the smallest 32-bit value.
  const std::int64_t w = b->biWidth, h = std::llabs(b->biHeight);
  LOG4CPLUS_INFO(mediaFoundationLogger(), (type.formattype == FORMAT_VideoInfo ? "vhd: " : "vhd2: ")
                                              << "{bmp: {width: " << w << ", height: " << b->biHeight << "}}");
  // A size the filter cannot mean is not taken over.
  if (!pictureWithinLimits(w, h)) return;
  // A rebuilt graph reporting the format already stored stops here, so it does not ask for yet
  // another rebuild.
  if (code == outputSubtype_ && w == width_ && h == height_) return;
  LOG4CPLUS_INFO(mediaFoundationLogger(), "new_format[mf3]!!" << code << ", " << w << ", " << h << ", oldfmt: "
                                                              << outputSubtype_);
  // Pictures are dropped from here until deliver() announces a segment for the new format.
  outSegment_.reset();
  outputSubtype_ = code;
  width_ = static_cast<std::int32_t>(w);
  height_ = static_cast<std::int32_t>(h);
  std::int32_t running = kRunning;
  // Only a running graph is marked for rebuild. While build() is connecting, state_ is kNotBuilt,
  // so the exchange fails and the new format is simply kept.
  state_.compare_exchange_strong(running, kRebuild);
}

}  // namespace ks
