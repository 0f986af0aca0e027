// The TurboJPEG plug-in frame decoder for "JPEG": each sample is one
// picture, checked and decoded by the player's own codec into red, green,
// blue rows of the owner's buffer. The codec handle belongs to the thread
// and is shared by its decoders. Owned by its owner; its thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "mediafoundation/plugins/Mf_JpegDecoderBase.h"
#include "mediafoundation/tjipp/TurboJpeg.h"

namespace ks {

class MediaStreamDecoder;

// The thread's codec handle, destroyed with the thread's context.
class Mf_JpegThreadSpecific {
 public:
  ~Mf_JpegThreadSpecific();
  static Mf_JpegThreadSpecific& instance();
  tjipp::tjhandle handle = nullptr;
};

// The requested display size is kept but not used: this codec always
// decodes at full size.
class Mf_JpegTurboIppDecoder : public Mf_JpegDecoderBase {
 public:
  Mf_JpegTurboIppDecoder();
  const char* decoderName() const override { return "TurboJPEG"; }

 protected:
  std::int32_t decodePicture(const std::uint8_t* data, std::size_t size) override;

 private:
  tjipp::tjhandle handle_ = nullptr;
};

std::unique_ptr<MatrixDecoder> newJpegTurboIppDecoder();
std::unique_ptr<MediaStreamDecoder> newJpegTurboIppStreamDecoder();

}  // namespace ks
