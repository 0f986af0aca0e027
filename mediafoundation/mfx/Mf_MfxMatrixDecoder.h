// The H.264 frame decoder on the Media SDK: each sample's Annex B bytes are
// split into NAL units, the parameter sets kept and the SDK decoder built
// from them, and the coded slices of a sample decoded as one frame whose
// NV12 surface becomes packed YUY2 (or B, G, R when the owner asks for
// "RGB/C3") in the owner's buffer. Owned by its owner and used by one
// thread; the surfaces come from a pool shared by every such decoder.
#pragma once

#include <mfxvideo.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kscore/base/KsMutex.h"
#include "mediafoundation/plugins/Mf_MatrixDecoderBare.h"

namespace ks {

// One frame surface of the pool with its NV12 picture memory.
struct MfxFrameSurface {
  mfxFrameSurface1 surface{};
  std::vector<std::uint8_t> memory;
  // Set while a decoder holds the surface outside the SDK.
  bool inUse = false;
};

// The process's frame surfaces, shared by the decoders of every thread.
class Mf_MfxGlobal {
 public:
  static Mf_MfxGlobal& instance();

  // A free surface of exactly this frame information, marked in use; free
  // surfaces of other information met on the way are deleted.
  MfxFrameSurface* acquireSurface(const mfxFrameInfo& info);
  // Marks the pool's surface at that address (one the SDK handed back).
  void setInUse(mfxFrameSurface1* surface, bool inUse);
  // Deletes every surface neither the SDK nor a decoder holds.
  void releaseFreeSurfaces();
  std::size_t surfaceCount();

 private:
  Mf_MfxGlobal() = default;
  KsMutexImpl mutex_;
  std::list<std::unique_ptr<MfxFrameSurface>> surfaces_;
};

class Mf_MfxMatrixDecoder : public Mf_MatrixDecoderBare {
 public:
  Mf_MfxMatrixDecoder();
  ~Mf_MfxMatrixDecoder() override;

  void init() override;
  const char* decoderName() const override { return "Media SDK"; }
  // Samples of F 0 and 1 only; the pictures delivered.
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;
  // The SDK implementation asked for.
  virtual mfxIMPL implementation() const { return MFX_IMPL_AUTO; }

  // How long a busy SDK is waited for before the frame is dropped.
  static constexpr int kMaxRetries = 200;

 private:
  void feedBytes(const std::uint8_t* data, std::size_t length);
  void processNalUnit();
  void decodeFrame();
  void closeDecoder();
  // False when the picture does not fit the surface or the output buffer.
  bool writePicture(const mfxFrameSurface1& s);
  const std::string& id() const;

  bool sessionOpen_ = false;
  mfxSession session_ = nullptr;
  bool decoderOpen_ = false;
  Mf_MfxGlobal& global_;
  mfxVideoParam params_{};
  mfxSyncPoint sync_ = nullptr;
  std::string nal_;
  int zeros_ = 0;
  std::string pendingZeros_;
  std::int32_t delivered_ = 0;
  std::string sps_;
  std::string pps_;
  std::string bitstream_;
  // Packed 4:2:2 rows on the way to B, G, R.
  std::vector<std::uint8_t> yuy2_;
};

class Mf_MfxMatrixDecoderSw final : public Mf_MfxMatrixDecoder {
 public:
  mfxIMPL implementation() const override { return MFX_IMPL_SOFTWARE; }
  const char* decoderName() const override { return "Media SDK (software)"; }
};

}  // namespace ks
