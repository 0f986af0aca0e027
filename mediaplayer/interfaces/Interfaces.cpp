/*
 * Holds the shared half of the decoder and encoder base classes: open() stores what it was given
 * and then calls the derived class's start() or init(), which can rely on those fields. Frame
 * decoders also report through this code, which charges for RawVideo pictures before the site
 * hears of them. The first refusal is kept in refused_, and from then on announcements, pictures
 * and markers are all dropped.
 */
#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/AudioDecoder.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/interfaces/MediaStreamDecoder.h"
#include "mediaplayer/interfaces/MediaStreamEncoder.h"
#include "platform/com/Costs.h"
#include "platform/com/SharedCharge.h"

namespace ks {

MediaStreamDecoder::MediaStreamDecoder() = default;

MediaStreamDecoder::~MediaStreamDecoder() {
  config_.reset();
  outSegment_.reset();
  header_.reset();
}

void MediaStreamDecoder::open(std::unique_ptr<MX_DecodeStreamRec> config, MediaStreamConfig* output,
                              MediaStreamDecoderSite* site) {
  site_ = site;
  output_ = output;
  config_ = std::move(config);
  // The decoder works on its own copy, so changing header_ leaves the configuration's segment as
  // it was; header_ stays null when there is no segment.
  if (config_ && config_->MediaSegment) header_ = config_->MediaSegment->clone();
  start();
}

bool MediaStreamDecoder::runMode() const { return config_ && config_->BufferType == 1; }

std::string keepPictures(com::SharedCharge& charge, std::int64_t width, std::int64_t height,
                         std::int64_t codecPictures) {
  return charge.resize(com::cost::pictures(width, height, codecPictures),
                       "its stream's pictures of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels");
}

MatrixDecoder::MatrixDecoder() = default;

MatrixDecoder::~MatrixDecoder() {
  config_.reset();
  outSegment_.reset();
  header_.reset();
}

void MatrixDecoder::open(std::unique_ptr<MX_DecodeStreamRec> config, MatrixDecoderSite* site) {
  site_ = site;
  config_ = std::move(config);
  if (config_ && config_->MediaSegment) header_ = config_->MediaSegment->clone();
  // Flags and charge are fetched before init(), because wantsRgb() and mayKeepPictures() depend on
  // them and a derived init() may call either.
  formatFlags_ = site_ ? site_->outputFormatFlags() : 0;
  pictures_ = site_ ? site_->pictureCharge() : nullptr;
  init();
}

void MatrixDecoder::announceOutput(std::unique_ptr<MediaSegmentRec> segment) {
  if (!site_ || !refused_.empty()) return;
  // Pseudo-codec headers have no RawVideo and go to the site uncharged.
  if (pictures_ && segment && segment->RawVideo) {
    refused_ = keepPictures(*pictures_, segment->RawVideo->Width, segment->RawVideo->Height, codecPictures_);
    if (!refused_.empty()) {
      // Dropping the buffer makes outputFits() false, so a picture already under way is not
      // written either.
      setOutputBuffer(nullptr, 0);
      return;
    }
  }
  site_->decodedMediaSegment(std::move(segment));
}

bool MatrixDecoder::mayKeepPictures(std::int64_t width, std::int64_t height, std::int64_t codecPictures) {
  if (!refused_.empty()) return false;
  // Stored even when nothing needs charging now, so that the next announceOutput() charges for the
  // same number of codec pictures.
  codecPictures_ = codecPictures;
  // A charge that already covers the cost in bytes is left alone, so a smaller request does not
  // shrink it here.
  if (!pictures_ || com::cost::pictures(width, height, codecPictures).bytes <= pictures_->cost().bytes) return true;
  refused_ = keepPictures(*pictures_, width, height, codecPictures);
  if (refused_.empty()) return true;
  setOutputBuffer(nullptr, 0);
  return false;
}

void MatrixDecoder::pictureWritten() {
  if (site_ && refused_.empty()) site_->decodedMediaSample();
}

void MatrixDecoder::passMarker(const MR_MarkerRec& marker) {
  if (site_ && refused_.empty()) site_->markerSample(marker);
}

void MatrixDecoder::setOutputBuffer(std::uint8_t* buffer, std::int32_t stride, std::size_t bytes) {
  // A refused decoder writes nothing, whatever buffer its site still offers.
  if (!refused_.empty()) buffer = nullptr;
  outBuffer_ = buffer;
  outStride_ = buffer ? stride : 0;
  outBytes_ = buffer ? bytes : 0;
}

bool MatrixDecoder::outputFits(std::int64_t rowBytes, std::int64_t rows) const {
  if (!outBuffer_ || outStride_ <= 0 || rowBytes <= 0 || rows <= 0 || outStride_ < rowBytes) return false;
  if (outBytes_ == 0) return true;  // the site sized it for the announced picture
  // The last row needs no padding after it: 4 rows of 300 bytes at stride 320 need 3 * 320 + 300 =
  // 1260 bytes, not 1280. The 64-bit parameters keep the product from overflowing 32 bits.
  return (rows - 1) * outStride_ + rowBytes <= static_cast<std::int64_t>(outBytes_);
}

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::open(const std::string& codecName, std::unique_ptr<WaveFormatExRec> format,
                        AudioDecoderCallback* callback) {
  codecName_ = codecName;
  format_ = std::move(format);
  callback_ = callback;
  // The result is the derived init()'s own; the fields stay set even when it is false.
  return init();
}

MediaStreamEncoder::MediaStreamEncoder() = default;
MediaStreamEncoder::~MediaStreamEncoder() = default;

void MediaStreamEncoder::open(std::unique_ptr<MX_EncodeStreamRec> config, MediaStreamEncoderSite* output) {
  output_ = output;
  KS_CHECK(config, "config_.get() && \"encoder config absent\"");
  KS_CHECK(config->MediaSegment, "config_->MediaSegment.get() && \"input MediaSegment absent\"");
  KS_CHECK(config->MediaSegment->Codec == "RawVideo", "config_->MediaSegment->Codec == \"RawVideo\" && \"input must be RawVideo\"");
  // Cloned before the move below, which leaves config null.
  header_ = config->MediaSegment->clone();
  config_ = std::move(config);
  start();
}

void MediaStreamEncoder::unsupported() { KS_FAIL("0"); }

}  // namespace ks
