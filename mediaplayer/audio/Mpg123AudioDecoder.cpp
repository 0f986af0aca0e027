#include "mediaplayer/audio/Mpg123AudioDecoder.h"

#include <mpg123.h>

#include "kscore/base/KsMutex.h"
#include "mediaplayer/audio/PcmOutput.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"

namespace ks {
namespace {

constexpr std::size_t kMpg123OutputCapacity = 16384;
// A frame decodes to at most 4608 bytes, so a sample's bytes never take
// more than a few calls; the bound only guards against a library that
// keeps answering "ok" without output.
constexpr int kMaxIdleCalls = 64;

// Once per process, under the static-initialisation lock.
void initLibrary() {
  static int* result = nullptr;
  lazyStatic(result, [] {
    const int rc = mpg123_init();
    LOG4CPLUS_INFO(mediaPlayerLogger(), "mpg123_init() returns: " << rc);
    return new int(rc);
  });
}

}  // namespace

Mpg123AudioDecoder::Mpg123AudioDecoder() = default;

Mpg123AudioDecoder::~Mpg123AudioDecoder() { mpg123_delete(handle_); }

bool Mpg123AudioDecoder::init() {
  mpg123_delete(handle_);
  handle_ = nullptr;
  initLibrary();
  state_ = kFormatPending;
  int err = MPG123_OK;
  handle_ = mpg123_new(nullptr, &err);
  if (!handle_) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " mpg123_new() failed: " << mpg123_plain_strerror(err));
    state_ = kFailed;
    return false;
  }
  // The library's own notes about damaged frames would go to stderr; the
  // decoder logs what matters itself.
  mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(handle_);
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) {
    const int rc = mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (rc != MPG123_OK)
      LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " mpg123_format() failed: " << mpg123_strerror(handle_)
                                                     << ", rate: " << rates[i]);
  }
  if (mpg123_open_feed(handle_) != MPG123_OK) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " mpg123_open_feed() failed: " << mpg123_strerror(handle_));
    state_ = kFailed;
    return false;
  }
  output_ = newMediaSampleRec();
  output_->Id = codecName_;
  output_->F = 50;
  buffer_.resize(kMpg123OutputCapacity);
  return true;
}

bool Mpg123AudioDecoder::readFormat() {
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " mpg123_format() failed: " << mpg123_strerror(handle_));
    return false;
  }
  LOG4CPLUS_INFO(mediaPlayerLogger(), codecName_ << " mpg123_format() :" << rate << ", ch: " << channels
                                                 << ", enc: " << encoding);
  state_ = kFormatAnnounced;
  callback_->decodedFormat(newPcmFormat(channels, static_cast<std::int32_t>(rate)));
  return true;
}

void Mpg123AudioDecoder::decodeSample(MediaSampleRec& sample) {
  if (state_ == kFailed) return;
  const auto* in = reinterpret_cast<const unsigned char*>(sample.body.data());
  std::size_t inSize = sample.body.size();
  for (int idle = 0; idle < kMaxIdleCalls;) {
    std::size_t done = 0;
    const int rc = mpg123_decode(handle_, in, inSize, buffer_.data(), buffer_.size(), &done);
    // Fed once: whatever the library keeps of it, it decodes on later calls.
    in = nullptr;
    inSize = 0;
    if (done > 0) {
      idle = 0;
      output_->body.assign({reinterpret_cast<const char*>(buffer_.data()), done});
      callback_->outputSample(*output_);
    } else {
      ++idle;
    }
    switch (rc) {
      case MPG123_OK:
        continue;
      case MPG123_NEED_MORE:
        return;
      case MPG123_NEW_FORMAT:
        if (state_ == kFormatAnnounced)
          LOG4CPLUS_INFO(mediaPlayerLogger(), codecName_ << " mpg123_decode() has new format");
        state_ = kFormatPending;
        readFormat();
        continue;
      case MPG123_DONE:
        LOG4CPLUS_INFO(mediaPlayerLogger(), codecName_ << " mpg123_decode() is DONE");
        state_ = kFormatPending;
        if (mpg123_open_feed(handle_) != MPG123_OK) state_ = kFailed;
        return;
      default:
        // Damaged data the library could not step over: drop what it holds
        // and find the stream again in the next sample.
        LOG4CPLUS_WARN(mediaPlayerLogger(), codecName_ << " mpg123_decode() error: " << mpg123_strerror(handle_));
        state_ = kFormatPending;
        if (mpg123_open_feed(handle_) != MPG123_OK) state_ = kFailed;
        return;
    }
  }
}

}  // namespace ks
