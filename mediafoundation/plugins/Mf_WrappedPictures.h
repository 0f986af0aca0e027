// What a stream wrapper around a frame decoder keeps between the frame
// decoder's calls: the sample being decoded, and the thread's picture
// buffer sized for the announced picture. It makes the output sample of
// each picture. Owned by its wrapper; used by the decoding thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks {

class MatrixDecoder;
class MediaSampleRec;
class MediaSegmentRec;
class Mf_ThreadSpecific;

class Mf_WrappedPictures {
 public:
  // Takes the calling thread's state (initialising the object model there).
  Mf_WrappedPictures();
  ~Mf_WrappedPictures();
  Mf_WrappedPictures(const Mf_WrappedPictures&) = delete;
  Mf_WrappedPictures& operator=(const Mf_WrappedPictures&) = delete;

  // Grows the thread's buffer to one picture and hands it to the frame
  // decoder, rows width x bytesPerPixel apart. A size beyond what any
  // camera sends raises an assertion instead of allocating it.
  void prepare(MatrixDecoder& decoder, std::int32_t width, std::int32_t height, std::int32_t bytesPerPixel);

  // The sample whose picture comes next; a previous one is deleted.
  MediaSampleRec& hold(std::unique_ptr<MediaSampleRec> sample);
  void drop();

  // The picture now in the buffer as a new sample: the held sample's T,
  // Segment and children (its digest checked), then the held sample is
  // deleted; Id from the header; F 0. Without a held sample only the Id
  // and the body are set.
  std::unique_ptr<MediaSampleRec> picture(const MediaSegmentRec* header);

 private:
  Mf_ThreadSpecific* thread_;
  std::size_t pictureSize_ = 0;
  std::unique_ptr<MediaSampleRec> input_;
};

}  // namespace ks
