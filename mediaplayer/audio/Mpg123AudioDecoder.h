// MPEG audio decoder over mpg123 in feed mode: each sample's bytes are fed
// once and every block they complete is drained to the callback as 16-bit
// PCM, the format announced first. Owned by the compressed-audio renderer
// and used by its thread only; the library's one-time set-up takes the
// process-wide static-initialisation lock.
#pragma once

#include <memory>
#include <vector>

#include "mediaplayer/interfaces/AudioDecoder.h"

struct mpg123_handle_struct;

namespace ks {

class Mpg123AudioDecoder : public AudioDecoder {
 public:
  Mpg123AudioDecoder();
  ~Mpg123AudioDecoder() override;

  bool init() override;
  void decodeSample(MediaSampleRec& sample) override;

 private:
  enum State { kFailed = -1, kFormatPending = 0, kFormatAnnounced = 1 };

  bool readFormat();

  mpg123_handle_struct* handle_ = nullptr;
  State state_ = kFormatPending;
  std::vector<unsigned char> buffer_;
  std::unique_ptr<MediaSampleRec> output_;
};

}  // namespace ks
