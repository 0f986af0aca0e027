/*
 * Lets a frame decoder write into a buffer kept by the per-thread object, then wraps the result as
 * a sample. The order is prepare, decode, picture; hold keeps the input meanwhile, so that its
 * attachments can move to the output. The buffer is shared, so a picture must be taken before
 * another one is prepared.
 */
#include "mediaplayer/plugins/Mf_WrappedPictures.h"

#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/Body.h"
#include "mediaplayer/output/DecodedOutput.h"
#include "mediaplayer/common/Limits.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/plugins/Mf_PerThread.h"

namespace ks {

Mf_WrappedPictures::Mf_WrappedPictures() : thread_(&Mf_ThreadSpecific::instance()) {}

Mf_WrappedPictures::~Mf_WrappedPictures() = default;

void Mf_WrappedPictures::prepare(MatrixDecoder& decoder, std::int32_t width, std::int32_t height,
                                 std::int32_t bytesPerPixel) {
  const std::int64_t pixels = std::int64_t{width} * height;
  // The size comes from the coded stream, so a forged header must not make
  // the thread allocate gigabytes.
  KS_CHECK(width >= 0 && height >= 0 && pixels <= kMaxPicturePixels, "picture size within limits");
  const std::int32_t stride = width * bytesPerPixel;
  pictureSize_ = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(bytesPerPixel);
  std::uint8_t* buffer = thread_->reserve(pictureSize_);
  // An empty picture gives the decoder a null buffer.
  decoder.setOutputBuffer(pictureSize_ ? buffer : nullptr, stride, pictureSize_);
}

MediaSampleRec& Mf_WrappedPictures::hold(std::unique_ptr<MediaSampleRec> sample) {
  input_ = std::move(sample);
  return *input_;
}

void Mf_WrappedPictures::drop() { input_.reset(); }

std::unique_ptr<MediaSampleRec> Mf_WrappedPictures::picture(const MediaSegmentRec* header) {
  // If the buffer is now smaller than the prepared size, the sample gets an empty body instead of
  // bytes past its end.
  const std::size_t size = pictureSize_ <= thread_->capacity() ? pictureSize_ : 0;
  std::unique_ptr<MediaSampleRec> out;
  // The held input serves one picture; a further one gets a plain sample.
  if (input_) {
    out = newPictureSample(*input_, thread_->data(), size, false);
    input_.reset();
  } else {
    out = newMediaSampleRec();
    setBody(out->body, thread_->data(), size);
  }
  out->Id = header ? header->Id : std::string();
  return out;
}

}  // namespace ks
