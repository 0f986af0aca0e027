// Frame decoders: each decoded picture is written straight into a buffer
// that the owner provides (a bitmap, a locked surface), in the layout the
// owner asked for. Owned by a viewer and used by its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ks {

namespace com {
class SharedCharge;
}

class MediaSegmentRec;
class MediaSampleRec;
class MR_MarkerRec;
class MX_DecodeStreamRec;

// A picture as separate planes; only the first three of each are used.
struct PlanarFrame {
  std::uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int32_t strides[4] = {0, 0, 0, 0};
};

// Output format flag asking for packed 24-bit pixels ("RGB/C3").
inline constexpr std::int32_t kOutputRgb = 2;

class MatrixDecoderSite {
 public:
  virtual ~MatrixDecoderSite() = default;
  // A new output header ("RawVideo" with Format, Width, Height, or a
  // pseudo-codec); the site makes its buffer and calls setOutputBuffer
  // before it returns.
  virtual void decodedMediaSegment(std::unique_ptr<MediaSegmentRec> segment) = 0;
  // One picture has been written into the output buffer.
  virtual void decodedMediaSample() = 0;
  virtual void decodedPlanarFrame(const PlanarFrame&) {}
  virtual std::int32_t outputFormatFlags() { return 0; }
  // The Marker of a control sample; it stays the sample's.
  virtual void markerSample(const MR_MarkerRec&) {}
  // Who pays for the pictures the decoder keeps, whose size the stream
  // decides whatever its header said: charged at the size of every output
  // the decoder announces, on the decoder's thread. Null: nobody (a
  // program decoding its own files). Read once, when the decoder opens.
  virtual std::shared_ptr<com::SharedCharge> pictureCharge() = 0;
};

// Charges `charge` for pictures of `width` x `height` as a decoder keeps
// them, `codecPictures` of them its codec's own (Costs.h): empty when
// taken, else why not (Ledger.h). Any thread.
std::string keepPictures(com::SharedCharge& charge, std::int64_t width, std::int64_t height,
                         std::int64_t codecPictures = 2);

class MatrixDecoder {
 public:
  MatrixDecoder();
  virtual ~MatrixDecoder();
  MatrixDecoder(const MatrixDecoder&) = delete;
  MatrixDecoder& operator=(const MatrixDecoder&) = delete;

  // Keeps the site (not owned), takes the configuration, copies its header,
  // reads the site's output format flags once and prepares the codec.
  void open(std::unique_ptr<MX_DecodeStreamRec> config, MatrixDecoderSite* site);
  virtual void init() = 0;
  // The sample is borrowed. The result is the number of pictures written.
  virtual std::int32_t decodeSample(MediaSampleRec& sample, std::int32_t reserved) = 0;
  // The stream ends (or its codec changes and another decoder takes over):
  // pictures the codec still holds are written now, one at a time, as
  // decodeSample writes them. The number written. Samples after it start
  // anew from a key frame.
  virtual std::int32_t endOfStream() { return 0; }
  // The size the owner shows the picture at; only JPEG decoders use it.
  virtual void setOutputSize(std::int32_t, std::int32_t) {}
  // Which decoder this is, for the viewer's log line ("built-in FFmpeg",
  // "run-time FFmpeg", "libjpeg" ...).
  virtual const char* decoderName() const = 0;
  // Why the pictures it announced may not be kept (past its payer's
  // account or the server's total); empty while they may. Once refused,
  // it tells its site nothing more and writes no picture.
  const std::string& refusal() const { return refused_; }

  // Called by the site from decodedMediaSegment, and with null and 0 when
  // it drops its buffer. Rows are top-down, `stride` bytes apart. `bytes`,
  // when given, is the buffer's size; otherwise the buffer is taken to hold
  // the announced number of rows at that stride. No picture is written that
  // does not fit.
  void setOutputBuffer(std::uint8_t* buffer, std::int32_t stride, std::size_t bytes = 0);

 protected:
  // True when a picture of `rows` rows of `rowBytes` bytes fits the buffer.
  bool outputFits(std::int64_t rowBytes, std::int64_t rows) const;
  bool wantsRgb() const { return (formatFlags_ & kOutputRgb) != 0; }

  // What every decoder tells its site goes through these, so that no
  // decoder announces pictures its payer was not charged for. A "RawVideo"
  // header is charged at its Width x Height, the pictures the decoder
  // now keeps; refused, the decoder stops (refusal()).
  void announceOutput(std::unique_ptr<MediaSegmentRec> segment);
  // Asked by a decoder before it allocates pictures of `width` x `height`
  // that it keeps, where it can ask first, with how many its codec keeps
  // (the stream's references and the pictures it reorders, the one it
  // makes and the one it hands out): charged as an announcement is, unless
  // what was charged covers them, and announcements charge as many from
  // then on; false, refused, when they may not be kept.
  bool mayKeepPictures(std::int64_t width, std::int64_t height, std::int64_t codecPictures);
  // A decoder whose codec keeps pictures of its own beside the two of a
  // stream of one reference says how many, before it announces any.
  void keepsCodecPictures(std::int64_t count) { codecPictures_ = count; }
  void pictureWritten();
  void passMarker(const MR_MarkerRec& marker);
  bool hasSite() const { return site_ != nullptr; }
  // The site as another of its faces (its vision feedback), never for what
  // the functions above tell it.
  template <typename T>
  T* siteAs() const {
    return dynamic_cast<T*>(site_);
  }

  std::unique_ptr<MediaSegmentRec> header_;
  std::unique_ptr<MediaSegmentRec> outSegment_;
  std::unique_ptr<MX_DecodeStreamRec> config_;
  std::uint8_t* outBuffer_ = nullptr;
  std::int32_t outStride_ = 0;
  std::size_t outBytes_ = 0;
  std::int32_t formatFlags_ = 0;

 private:
  MatrixDecoderSite* site_ = nullptr;
  std::shared_ptr<com::SharedCharge> pictures_;
  std::int64_t codecPictures_ = 2;
  std::string refused_;
};

}  // namespace ks
