// Frame decoders that hand coded pictures to the media platform's decoder
// transforms (H.264, MPEG-4 Part 2, Motion JPEG) and copy each decoded
// picture into the owner's buffer: packed YUY2, or B, G, R pixels when the
// owner asks for "RGB/C3". A failing platform call is logged with its call
// text and raises the object-model assertion, which the stream wrapper
// catches and reopens on. Owned by its owner and used by one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "mediafoundation/plugins/Mf_MatrixDecoderBare.h"
#include "platform/mf/MediaFoundation.h"

namespace ks {

struct IjlImage;

// The platform library's two sample factories, loaded once for the
// process; "hMfplat" is raised while the platform is not installed, and
// the next decoder tries again.
class Mf_MfplatFunctions {
 public:
  static const Mf_MfplatFunctions& instance();
  const mf::MfplatLibrary& library;

 private:
  explicit Mf_MfplatFunctions(const mf::MfplatLibrary& lib) : library(lib) {}
};

class Mf_MatrixDecoderBase : public Mf_MatrixDecoderBare {
 public:
  Mf_MatrixDecoderBase();
  ~Mf_MatrixDecoderBase() override;
  const char* decoderName() const override { return "Media Foundation"; }

 protected:
  // Chooses the first YV12 or YUY2 output type the transform offers and
  // learns the size and output buffer size from it.
  void checkOutputFormat();
  mf::ComPtr<mf::IMFSample> createInputSample(const MediaSampleRec& sample);
  void createOutputSample();
  // Copies the picture into the output buffer (when it fits) and tells the site.
  void deliverOutputSample(mf::IMFSample* sample);
  // Takes every picture the transform holds; returns when it needs input.
  mf::HRESULT drainOutput();
  // The pictures delivered until the transform needs input or, unless it
  // renegotiates, reports a stream change (which drops the transform).
  std::int32_t takeOutput(bool renegotiate);
  // Feeds one sample to a transform made for a known size and takes its
  // pictures; a stream change drops the transform so that the next key
  // frame makes a new one. The pictures delivered.
  std::int32_t feedSized(const MediaSampleRec& sample);
  // Makes the transform of `clsid` in place of the current one, its input
  // type sized by width and height; MPEG-4 searches the offered types.
  void createSizedTransform(const com::CLSID& clsid, const char* createText, bool searchMp4v);
  const std::string& id() const;
  std::string logMediaType(mf::IMFMediaType* type) const;

  mf::ComPtr<mf::IMFTransform> decoder_;
  mf::ComPtr<mf::IMFSample> outputSample_;
  const Mf_MfplatFunctions& mf_;
};

class Mf_H264MatrixDecoder final : public Mf_MatrixDecoderBase {
 public:
  void init() override;
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;
  void flush() override;
};

class Mf_MPEG4MatrixDecoder final : public Mf_MatrixDecoderBase {
 public:
  void init() override;
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;
};

class Mf_JpegMatrixDecoder final : public Mf_MatrixDecoderBase {
 public:
  Mf_JpegMatrixDecoder();
  ~Mf_JpegMatrixDecoder() override;
  void init() override;
  std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) override;

 private:
  std::unique_ptr<IjlImage> ijl_;
};

}  // namespace ks
