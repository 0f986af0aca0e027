#include "rerevuver/streams/Nm_Stream.h"

#include "kscore/conversation/QcfComposerImpl.h"
#include "mediaplayer/create/DecoderCreation.h"
#include "mediaplayer/common/MediaRecords.h"
#include "rerevuver/base/RerEvuverLog.h"
#include "rerevuver/streams/Nm_SampleLog.h"

namespace ks {

Nm_Stream::Nm_Stream() = default;

Nm_Stream::~Nm_Stream() {
  // The windows keep no pointer to a stream that is gone.
  const std::set<Nm_StreamListener*> left = std::move(listeners_);
  for (Nm_StreamListener* l : left) l->onStreamGone(*this);
  decoder_.reset();
}

void Nm_Stream::applyStreamOptions() {
  noDecode_ = streamRec() && streamRec()->Options.find(":no_dec:") != std::string::npos;
}

void Nm_Stream::onMediaSegment(std::unique_ptr<MediaSegmentRec> header) {
  LOG4CPLUS_INFO(rerevuverLogger(), *header);
  if (noDecode_) return;
  // The old stream's last pictures, which a codec that reorders still
  // holds, go out before the new stream's.
  if (decoder_) decoder_->endOfStream();
  std::unique_ptr<MX_DecodeStreamRec> config = MX_DecodeStreamRec::create();
  config->Id = name();
  config->VideoCodingType = header->VcType;
  config->MediaSegment.reset(std::move(header));
  std::unique_ptr<MediaStreamDecoder> next = createMediaStreamDecoder(std::move(config), this, this);
  decoder_ = std::move(next);
}

void Nm_Stream::onMediaSample(std::unique_ptr<MediaSampleRec> sample) {
  if (noDecode_) return;
  if (decoder_) {
    decoder_->inputSample(std::move(sample));
    return;
  }
  logDroppedSample("dropping sample: ", *sample);
}

void Nm_Stream::outputSegment(std::unique_ptr<MediaSegmentRec> segment) {
  // Copied, since a listener could leave the set during the call.
  const std::set<Nm_StreamListener*> now = listeners_;
  for (Nm_StreamListener* l : now)
    if (listeners_.count(l)) l->onSegment(*this, *segment);
}

void Nm_Stream::outputSample(std::unique_ptr<MediaSampleRec> sample) {
  const std::set<Nm_StreamListener*> now = listeners_;
  for (Nm_StreamListener* l : now)
    if (listeners_.count(l)) l->onSample(*this, *sample);
}

}  // namespace ks
