// Which installed decoder serves a codec: the decoder set read from the
// registry picks a family (Media Foundation, a DirectShow filter, the Media
// SDK, the run-time FFmpeg, a JPEG library) for the codecs it takes over;
// the three interceptors put that choice in front of the decoder registries,
// which fall back to their built-in decoders when nothing is chosen. A
// chosen decoder that is not installed gives way to the next choice.
//
// The start-up installs the interceptors and sets "auxAsDefault" once,
// before the first decoder exists; the interceptors then run on any
// decoding thread, inside the registries' locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "kscore/base/ObjectFactory.h"
#include "mediaplayer/interfaces/AudioDecoder.h"
#include "mediaplayer/interfaces/MatrixDecoder.h"
#include "mediaplayer/interfaces/MediaStreamDecoder.h"

namespace ks {

class Mf_AuxFFmpegLoader;

// A decoder the selection can make, in the order of the families.
enum class Mf_VideoChoice : std::int32_t {
  kMf,               // Media Foundation transform of the codec
  kDsMainConcept,    // DirectShow H.264 filters
  kDsCoreAvc,
  kDsDivX,
  kDsElecard,
  kDsLav,
  kAuxFFmpeg,        // the run-time FFmpeg
  kMfx,              // Media SDK, automatic implementation
  kMfxSoftware,      // Media SDK, software implementation
  kJpegIjg,          // libjpeg plug-in
  kJpegTurboIpp,     // the own TurboJPEG codec
};

const char* choiceName(Mf_VideoChoice choice);

// The choices for a codec name, best first; empty when the built-in
// decoders answer.
std::vector<Mf_VideoChoice> videoChoices(const std::string& decoderSet, const std::string& codec, bool auxAsDefault);

// What the interceptors consult; the default is the process's state.
class Mf_Selector {
 public:
  virtual ~Mf_Selector() = default;
  virtual std::string decoderSet();
  virtual bool auxAsDefault();
  virtual const Mf_AuxFFmpegLoader& auxLoader();
  // Whether the component behind a choice is there now.
  virtual bool installed(Mf_VideoChoice choice, const std::string& codec);

  // The first installed choice's decoder, unopened; null for none.
  std::unique_ptr<MediaStreamDecoder> createStreamDecoder(const std::string& codec);
  std::unique_ptr<MatrixDecoder> createFrameDecoder(const std::string& codec);
  std::unique_ptr<AudioDecoder> createAudioDecoder(const std::string& codec);

 private:
  // The choice to make, or false.
  bool pick(const std::string& codec, Mf_VideoChoice& out);
};

// An interceptor of one registry that asks a selector (the process's state
// by default). Owned by the registry it is installed in.
template <typename Product>
class Mf_SelectingInterceptor : public ObjectFactoryInterceptor<Product> {
 public:
  explicit Mf_SelectingInterceptor(std::shared_ptr<Mf_Selector> selector = nullptr)
      : selector_(selector ? std::move(selector) : std::make_shared<Mf_Selector>()) {}
  std::unique_ptr<Product> create(const std::string& name) override {
    if constexpr (std::is_same_v<Product, MatrixDecoder>) return selector_->createFrameDecoder(name);
    else if constexpr (std::is_same_v<Product, MediaStreamDecoder>) return selector_->createStreamDecoder(name);
    else return selector_->createAudioDecoder(name);
  }

 private:
  std::shared_ptr<Mf_Selector> selector_;
};

using Mf_MatrixDecoderFactoryInterceptor = Mf_SelectingInterceptor<MatrixDecoder>;
using Mf_StreamDecoderFactoryInterceptor = Mf_SelectingInterceptor<MediaStreamDecoder>;
using Mf_AudioDecorderFactoryInterceptor = Mf_SelectingInterceptor<AudioDecoder>;

// Installs the three interceptors into the stream, frame and audio decoder
// registries; later calls do nothing.
void installMfInterceptors();

// "auxAsDefault" (the value is not looked at) makes the run-time FFmpeg the
// decoder of "FF_H264"; any other name raises an assertion. Returns 0.
int Mf_setParameter(const std::string& name, const std::string& value);

}  // namespace ks
