/*
 * Turns the H.264 bytes of a sample into a picture in the owner's buffer. decodeSample passes the
 * bytes to feedBytes, which cuts them at start codes; processNalUnit collects slices in bitstream_
 * and builds the SDK decoder from the parameter sets; decodeFrame then submits what was collected
 * and writePicture converts the result. init() has to open the session before any sample comes.
 * Surfaces come from the Mf_MfxGlobal pool, whose mutex guards the list and the inUse marks.
 */
#include "mediafoundation/mfx/Mf_MfxMatrixDecoder.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "domainschema/MediaSampleKind.h"
#include "kscore/base/AssertionException.h"
#include "mediafoundation/mfx/Mf_MfxApi.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaRecords.h"
#include "nvrshared/H264BitReader.h"
#include "platform/imaging/ColorConvert.h"

namespace ks {
namespace {

Mf_MfxGlobal* gGlobal = nullptr;

// Has no terminating zero, so its length must be given wherever a string is made from it.
const char kStartCode4[] = {0, 0, 0, 1};

}  // namespace

Mf_MfxGlobal& Mf_MfxGlobal::instance() {
  return *lazyStatic(gGlobal, [] { return new Mf_MfxGlobal(); });
}

MfxFrameSurface* Mf_MfxGlobal::acquireSurface(const mfxFrameInfo& info) {
  std::lock_guard lock(mutex_);
  for (auto it = surfaces_.begin(); it != surfaces_.end();) {
    MfxFrameSurface& r = **it;
    // Data.Locked is the SDK's own hold on a surface and inUse is ours; either one keeps it from
    // being reused or deleted.
    if (r.surface.Data.Locked || r.inUse) {
      ++it;
    } else if (std::memcmp(&r.surface.Info, &info, sizeof info) == 0) {
      r.inUse = true;
      return &r;
    } else {
      it = surfaces_.erase(it);
    }
  }
  KS_CHECK(info.FourCC == MFX_FOURCC_NV12, "0 && \"Unsupported codec format!\"");
  auto r = std::make_unique<MfxFrameSurface>();
  r->surface.Info = info;
  // NV12 is a full luma plane followed by interleaved chroma of half that size. For 1920x1088 luma
  // takes 2088960 bytes, the block is 3133440 bytes and UV starts at offset 2088960.
  const std::size_t luma = std::size_t{info.Width} * info.Height;
  r->memory.resize(luma + luma / 2);
  r->surface.Data.Pitch = info.Width;
  r->surface.Data.Y = r->memory.data();
  r->surface.Data.UV = r->memory.data() + luma;
  r->surface.Data.TimeStamp = static_cast<mfxU64>(MFX_TIMESTAMP_UNKNOWN);
  r->inUse = true;
  // The list holds pointers, so a surface keeps its address while others are added or erased, and
  // the SDK may go on referring to it.
  surfaces_.push_back(std::move(r));
  return surfaces_.back().get();
}

void Mf_MfxGlobal::setInUse(mfxFrameSurface1* surface, bool inUse) {
  std::lock_guard lock(mutex_);
  // The SDK hands back only its own structure, so the pool entry is found by address; an address
  // not in the pool changes nothing.
  for (auto& r : surfaces_)
    if (&r->surface == surface) r->inUse = inUse;
}

void Mf_MfxGlobal::releaseFreeSurfaces() {
  std::lock_guard lock(mutex_);
  surfaces_.remove_if([](const auto& r) { return !r->surface.Data.Locked && !r->inUse; });
}

std::size_t Mf_MfxGlobal::surfaceCount() {
  std::lock_guard lock(mutex_);
  return surfaces_.size();
}

Mf_MfxMatrixDecoder::Mf_MfxMatrixDecoder() : global_(Mf_MfxGlobal::instance()) {}

Mf_MfxMatrixDecoder::~Mf_MfxMatrixDecoder() {
  global_.releaseFreeSurfaces();
  closeDecoder();
  if (sessionOpen_) mfxApi().Close(session_);
}

const std::string& Mf_MfxMatrixDecoder::id() const {
  // A static empty string lets the function return a reference even when there is no header.
  static const std::string none;
  return header_ ? header_->Id : none;
}

void Mf_MfxMatrixDecoder::init() {
  // init() may be called again: the decoder has to be closed while its session still exists, and
  // the session after it.
  closeDecoder();
  if (sessionOpen_) mfxApi().Close(session_);
  sessionOpen_ = false;
  session_ = nullptr;
  mfxVersion version{};
  version.Major = 1;
  version.Minor = 1;
  const mfxStatus ret = mfxApi().Init(implementation(), &version, &session_);
  LOG4CPLUS_INFO(mediaFoundationLogger(), "init.2, session: " << static_cast<const void*>(session_)
                                                               << ", global->session: " << static_cast<const void*>(nullptr));
  // A failure leaves sessionOpen_ false, so the destructor does not close a session that never
  // opened.
  KS_CHECK_LOG(ret == MFX_ERR_NONE, mediaFoundationLogger(), "ret == MFX_ERR_NONE", "session->Init() failed: " << ret);
  sessionOpen_ = true;
}

std::int32_t Mf_MfxMatrixDecoder::decodeSample(MediaSampleRec& sample, std::int32_t) {
  // decodeFrame raises the count by at most one, so the result is 0 or 1.
  delivered_ = 0;
  if (isKeyFrameSample(sample.F) || sample.F == 1) {
    feedBytes(bodyBytes(sample.body), bodySize(sample.body));
    decodeFrame();
  }
  return delivered_;
}

void Mf_MfxMatrixDecoder::feedBytes(const std::uint8_t* data, std::size_t length) {
  // Up to two zeros are held in pendingZeros_ until the next byte shows whether they begin a start
  // code. For 00 00 01 67 the 01 completes the code, the unit collected so far is processed, and
  // the new nal_ starts with 00 00 01. In 00 00 03 the held bytes simply go back into the unit as
  // data.
  for (std::size_t i = 0; i < length; ++i) {
    const char b = static_cast<char>(data[i]);
    if (zeros_ == 0) {
      if (b != 0) {
        nal_ += b;
      } else {
        pendingZeros_ += b;
        zeros_ = 1;
      }
    } else if (zeros_ == 1) {
      pendingZeros_ += b;
      if (b == 0) {
        zeros_ = 2;
      } else {
        nal_ += pendingZeros_;
        pendingZeros_.clear();
        zeros_ = 0;
      }
    } else if (b == 0) {
      nal_ += b;  // a longer run of zeros: the earlier ones end the unit before
    } else {
      pendingZeros_ += b;
      if (b == 1) {
        processNalUnit();
        nal_.clear();
      }
      nal_ += pendingZeros_;
      pendingZeros_.clear();
      zeros_ = 0;
    }
  }
  // The end of the sample also ends the last unit, so no unit runs over into the next sample.
  nal_ += pendingZeros_;
  pendingZeros_.clear();
  zeros_ = 0;
  processNalUnit();
  nal_.clear();
}

void Mf_MfxMatrixDecoder::processNalUnit() {
  // A unit needs the three start code bytes, its header byte and at least one more. The stray zero
  // that a four-byte start code leaves at the front of a sample is dropped here too.
  if (nal_.size() < 5 || nal_.compare(0, 3, std::string("\0\0\1", 3)) != 0) return;
  H264BitReader header(nal_.data() + 3, 1);
  header.readBits(3);  // forbidden bit, nal_ref_idc
  // The low five bits are the unit type: header byte 0x67 is 011 00111, which gives 7, a sequence
  // parameter set.
  const std::uint32_t type = header.readBits(5);
  if (type >= 1 && type <= 5) {
    // Slices are of no use without a decoder, so those arriving before the parameter sets are
    // dropped.
    if (decoderOpen_) bitstream_ += nal_;
    return;
  }
  if (type != 7 && type != 8) return;
  // Parameter sets are kept with a four-byte start code, so 00 00 01 67 becomes 00 00 00 01 67.
  // The comparisons below rely on this one form.
  const std::string stored = std::string(kStartCode4, 4) + nal_.substr(3);
  if (type == 7) {
    if (stored != sps_) {
      sps_ = stored;
      closeDecoder();
    }
    return;
  }
  if (stored == pps_) return;
  pps_ = stored;
  // Replaces anything collected so far. The slices that follow are appended behind the two sets,
  // so the first decode call carries them as well.
  bitstream_ = sps_ + pps_;
  closeDecoder();
  mfxBitstream bs{};
  bs.Data = reinterpret_cast<mfxU8*>(bitstream_.data());
  bs.DataLength = bs.MaxLength = static_cast<mfxU32>(bitstream_.size());
  bs.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;
  mfxVideoParam par{};
  par.mfx.CodecId = MFX_CODEC_AVC;
  const mfxStatus st = mfxApi().DecodeHeader(session_, &bs, &par);
  if (st != MFX_ERR_NONE) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " MFXVideoDECODE_DecodeHeader failed: " << st);
    return;
  }
  params_ = par;
  // A depth of 1 keeps the SDK from queueing several frames before it returns one.
  params_.AsyncDepth = 1;
  width_ = params_.mfx.FrameInfo.Width;
  height_ = params_.mfx.FrameInfo.Height;
  // System memory on both sides matches the pool, whose planes are plain vectors.
  params_.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY | MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  sync_ = nullptr;
  const mfxStatus init = mfxApi().DecodeInit(session_, &params_);
  // Set before the result is looked at, because closeDecoder does nothing unless the flag is on.
  decoderOpen_ = true;
  if (init == MFX_ERR_NONE) {
    announceOutputSegment();
  } else {
    LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " decodeInit error: " << init);
    closeDecoder();
  }
}

void Mf_MfxMatrixDecoder::closeDecoder() {
  if (!decoderOpen_) return;
  decoderOpen_ = false;
  mfxApi().DecodeClose(session_);
}

void Mf_MfxMatrixDecoder::decodeFrame() {
  if (!decoderOpen_ || bitstream_.empty()) return;
  mfxBitstream bs{};
  bs.Data = reinterpret_cast<mfxU8*>(bitstream_.data());
  bs.DataLength = bs.MaxLength = static_cast<mfxU32>(bitstream_.size());
  bs.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;
  // A busy or surface-hungry SDK is given about a second, then the frame goes.
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    // Each try takes a free surface, and the mark goes as soon as the call returns; if the SDK
    // keeps the surface, Data.Locked protects it from then on.
    MfxFrameSurface* work = global_.acquireSurface(params_.mfx.FrameInfo);
    mfxFrameSurface1* out = nullptr;
    const mfxStatus st = mfxApi().DecodeFrameAsync(session_, &bs, &work->surface, &out, &sync_);
    global_.setInUse(&work->surface, false);
    if (st == MFX_WRN_DEVICE_BUSY) {
      // 200 tries of 5 ms make the second. A request for another surface is retried without
      // sleeping but uses up a try as well.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (st == MFX_ERR_MORE_SURFACE) continue;
    if (st == MFX_ERR_NONE && out) {
      // The returned surface may be a different one from work. It stays marked until its picture
      // is copied, so no other decoder can take it from the pool meanwhile.
      global_.setInUse(out, true);
      // The surface's content is complete only after this wait.
      mfxApi().SyncOperation(session_, sync_, MFX_INFINITE);
      const bool written = writePicture(*out);
      global_.setInUse(out, false);
      if (written) {
        ++delivered_;
        pictureWritten();
      }
    } else if (st == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM) {
      LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " DecodeFrameAsync(): incompatible header!" << st);
      // The stream no longer fits the parameters the decoder was opened with.
      closeDecoder();
    } else if (st != MFX_WRN_VIDEO_PARAM_CHANGED && st != MFX_ERR_MORE_DATA) {
      LOG4CPLUS_INFO(mediaFoundationLogger(), id() << " DecodeFrameAsync(): Error occurred!! " << st);
    }
    // The bytes are dropped whatever the outcome, so the next sample starts with an empty buffer.
    bitstream_.clear();
    return;
  }
  LOG4CPLUS_WARN(mediaFoundationLogger(), id() << " DecodeFrameAsync(): still busy after " << kMaxRetries
                                               << " tries, frame dropped");
  bitstream_.clear();
}

bool Mf_MfxMatrixDecoder::writePicture(const mfxFrameSurface1& s) {
  const int w = width_, h = height_;
  // Exactly the picture's width: rounding it up would write past the rows.
  if (!s.Data.Y || !s.Data.UV || s.Data.Pitch < w || s.Info.Height < h) return false;
  const ipp::IppiSize roi{w, h};
  if (wantsRgb()) {
    if (!outputFits(3 * static_cast<std::int64_t>(w), h)) return false;
    // B, G, R is reached in two steps through packed 4:2:2. At a width of 1920 a row takes 3840
    // bytes here and 5760 in the output. The vector is a member so that its memory is reused from
    // picture to picture.
    yuy2_.resize(2 * static_cast<std::size_t>(w) * h);
    ipp::ippiNV12ToYCbCr422_8u_P2C2R(s.Data.Y, s.Data.Pitch, s.Data.UV, s.Data.Pitch, yuy2_.data(), 2 * w, roi);
    ipp::ippiYCbCr422ToBGR_8u_C2C3R(yuy2_.data(), 2 * w, outBuffer_, outStride_, roi);
    return true;
  }
  if (!outputFits(2 * static_cast<std::int64_t>(w), h)) return false;
  ipp::ippiNV12ToYCbCr422_8u_P2C2R(s.Data.Y, s.Data.Pitch, s.Data.UV, s.Data.Pitch, outBuffer_, outStride_, roi);
  return true;
}

}  // namespace ks
