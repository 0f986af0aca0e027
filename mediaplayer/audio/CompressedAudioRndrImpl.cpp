/*
 * Joins an audio decoder to a wave renderer. Samples go through inputSample() to the decoder,
 * which calls back on the same object: decodedFormat() builds the wave renderer and outputSample()
 * passes PCM to it. start() has to come before the first sample, since it creates the decoder.
 * createAudioRndrImpl() chooses between this path and plain wave output by the format's prefix.
 */
#include "mediaplayer/audio/CompressedAudioRndrImpl.h"

#include "kscore/base/AssertionException.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/interfaces/DecoderFactories.h"

namespace ks {

CompressedAudioRndrImpl::CompressedAudioRndrImpl(std::string name, std::unique_ptr<WaveFormatExRec> format)
    : name_(std::move(name)), format_(std::move(format)) {}

// The decoder goes first: it may still hold blocks meant for the inner renderer.
CompressedAudioRndrImpl::~CompressedAudioRndrImpl() {
  decoder_.reset();
  inner_.reset();
}

void CompressedAudioRndrImpl::start() {
  // "CA:AAC" becomes "AAC"; a format of three characters or fewer gives an empty codec name.
  const std::string codec = format_->Format.size() > 3 ? format_->Format.substr(3) : std::string();
  std::unique_ptr<AudioDecoder> adec = AudioDecoderFactoryManager::instance().create(codec);
  if (!adec) KS_FAIL_LOG(mediaPlayerLogger(), "adec.get() && \"Unable to create compressed audio codec\"", codec);
  decoder_ = std::move(adec);
  decoder_->open(name_, format_->clone(), this);
}

void CompressedAudioRndrImpl::inputWaveForm(const WaveFormRec&) {
  KS_FAIL("0 && \"WaveFormRec not supported for CompressedAudioRndrImpl\"");
}

void CompressedAudioRndrImpl::inputSample(MediaSampleRec& sample) {
  KS_CHECK(decoder_, "adec.get()");
  decoder_->decodeSample(sample);
}

void CompressedAudioRndrImpl::setEnabled(bool enabled) {
  // Kept even while there is no inner renderer, so that decodedFormat() can hand the state on.
  enabled_ = enabled;
  if (inner_) inner_->setEnabled(enabled);
}

void CompressedAudioRndrImpl::decodedFormat(std::unique_ptr<WaveFormatExRec> format) {
  // The old renderer plays the old format: it goes even when the new one
  // cannot start, so blocks of the new format are never played in the old.
  inner_.reset();
  auto next = std::make_unique<AudioRndrImpl>(name_, std::move(format));
  // Started while still local: if this raises, inner_ stays null and later PCM is dropped with a
  // warning.
  next->start();
  // A new wave renderer begins enabled, so only the disabled state needs passing on.
  if (!enabled_) next->setEnabled(false);
  inner_ = std::move(next);
}

void CompressedAudioRndrImpl::outputSample(MediaSampleRec& sample) {
  if (inner_) {
    inner_->inputSample(sample);
    return;
  }
  LOG4CPLUS_WARN(mediaPlayerLogger(), name_ << " outputSample(): dropping " << sample.body.size()
                                            << " bytes, due to no wave impl...");
}

std::unique_ptr<AudioRndr> createAudioRndrImpl(const std::string& name, std::unique_ptr<WaveFormatExRec> format) {
  // A null format yields null without a warning.
  if (!format) return nullptr;
  std::unique_ptr<AudioRndr> r;
  if (format->Format.rfind("CA:", 0) == 0)
    r = std::make_unique<CompressedAudioRndrImpl>(name, std::move(format));
  else
    r = std::make_unique<AudioRndrImpl>(name, std::move(format));
  try {
    r->start();
  } catch (const AssertionException& e) {
    LOG4CPLUS_WARN(mediaPlayerLogger(), "Error in rendering audio (createAudioRndrImpl): " << assertionText(e));
    return nullptr;
  }
  return r;
}

}  // namespace ks
