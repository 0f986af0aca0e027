/*
 * Turns the configured decoder set and a codec name into an ordered list of choices and makes the
 * first one that is installed. The interceptors call a Mf_Selector, whose pick() asks
 * videoChoices() for the list and tests each entry, and Mf_Families then builds the decoder. A
 * null result means that nothing was chosen. Audio bypasses the list and goes straight to the
 * run-time FFmpeg. The process-wide state here is two atomic flags, one for the default H.264
 * decoder and one for the completed installation.
 */
#include "mediafoundation/selection/Mf_DecoderSelection.h"

#include <atomic>

#include "kscore/base/AssertionException.h"
#include "kscore/base/KsMutex.h"
#include "mediafoundation/selection/Mf_DecoderSetCache.h"
#include "mediafoundation/selection/Mf_Families.h"
#include "mediafoundation/standins/Mf_DecoderTransforms.h"
#include "mediafoundation/standins/Mf_DsH264Filter.h"
#include "mediaplayer/interfaces/DecoderFactories.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "mediafoundation/runtime/AuxFFmpegDecoders.h"
#include "mediafoundation/runtime/Mf_AuxFFmpegLoader.h"

namespace ks {
namespace {

std::atomic<bool> gAuxAsDefault{false};
std::atomic<bool> gInstalled{false};

using C = Mf_VideoChoice;

struct SetRow {
  const char* set;
  C h264;
  bool otherCodecs;  // MPEG-4 and JPEG too (Media Foundation only)
};

// The sets tested first, in this order; each answers only for its row.
constexpr SetRow kFirstSets[] = {
    {"DSET_MF", C::kMf, true},         {"DSET_DS", C::kDsMainConcept, false}, {"DSET_DS2", C::kDsCoreAvc, false},
    {"DSET_DS3", C::kDsDivX, false},   {"DSET_DS4", C::kDsElecard, false},    {"DSET_DS8", C::kDsLav, false},
    {"DSET_DS7", C::kAuxFFmpeg, false},
};

bool isMpeg4(const std::string& codec) { return codec == "MPEG4" || codec == "FF_MPEG4"; }

}  // namespace

const char* choiceName(Mf_VideoChoice choice) {
  switch (choice) {
    case C::kMf: return "Media Foundation";
    case C::kDsMainConcept: return "CMCAVCVD";
    case C::kDsCoreAvc: return "CCoreAVCVD";
    case C::kDsDivX: return "CDivXAVCVD";
    case C::kDsElecard: return "CElecardAVCVD";
    case C::kDsLav: return "CLavFilterDecoder";
    case C::kAuxFFmpeg: return "run-time FFmpeg";
    case C::kMfx: return "Media SDK";
    case C::kMfxSoftware: return "Media SDK (software)";
    case C::kJpegIjg: return "libjpeg";
    case C::kJpegTurboIpp: return "TurboJPEG";
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return "?";
}

// The sets of kFirstSets outrank auxAsDefault, which in turn outranks the remaining sets for
// "FF_H264". For example, "DSET_DS5" with auxAsDefault gives the run-time FFmpeg and not the Media
// SDK.
std::vector<Mf_VideoChoice> videoChoices(const std::string& set, const std::string& codec, bool auxAsDefault) {
  for (const SetRow& row : kFirstSets) {
    if (set != row.set) continue;
    C choice;
    if (codec == "FF_H264") {
      choice = row.h264;
    } else if (row.otherCodecs && (isMpeg4(codec) || codec == "JPEG")) {
      choice = C::kMf;
    } else {
      // A set from the table that does not cover the codec ends the search, so "DSET_DS" with
      // "JPEG" gives no choice at all, not even libjpeg.
      return {};
    }
    // What follows if the set's decoder is not installed: the road of no set.
    std::vector<C> out{choice};
    // The recursion passes no set, so it cannot match a row again and ends after one level.
    // "DSET_MF" with "JPEG" gives Media Foundation, then libjpeg. "DSET_DS7" with auxAsDefault
    // would name the run-time FFmpeg twice for "FF_H264", hence the test for a duplicate.
    for (C next : videoChoices(std::string(), codec, auxAsDefault))
      if (next != choice) out.push_back(next);
    return out;
  }
  if (auxAsDefault && codec == "FF_H264") return {C::kAuxFFmpeg};
  C later;
  bool matched = true;
  if (set == "DSET_DS5" && codec == "FF_H264") {
    later = C::kMfx;
  } else if (set == "DSET_DS6" && codec == "FF_H264") {
    later = C::kMfxSoftware;
  } else if ((set == "DSET_IJG" || set == "DSET_TJIPP") && codec == "JPEG") {
    later = set == "DSET_IJG" ? C::kJpegIjg : C::kJpegTurboIpp;
  } else {
    matched = false;
  }
  if (matched) return {later};
  // These sets matched no codec above, and they also suppress the libjpeg default below:
  // "DSET_DS5" with "JPEG" gives an empty list.
  if (set == "DSET_DS5" || set == "DSET_DS6" || set == "DSET_IJG" || set == "DSET_TJIPP") return {};
  if (set != "DSET_IJL" && codec == "JPEG") return {C::kJpegIjg};
  return {};
}

std::string Mf_Selector::decoderSet() { return Mf_DecoderSetCache::instance().decoderSet(); }

bool Mf_Selector::auxAsDefault() { return gAuxAsDefault.load(std::memory_order_relaxed); }

const Mf_AuxFFmpegLoader& Mf_Selector::auxLoader() { return Mf_AuxFFmpegLoader::instance(); }

bool Mf_Selector::installed(Mf_VideoChoice choice, const std::string& codec) {
  // The loader argument is evaluated for every choice, so with the default selector the first test
  // loads the run-time libraries even if the choice is from another family.
  return choiceInstalled(choice, codec, auxLoader());
}

bool Mf_Selector::pick(const std::string& codec, Mf_VideoChoice& out) {
  const std::vector<C> choices = videoChoices(decoderSet(), codec, auxAsDefault());
  for (C c : choices) {
    if (installed(c, codec)) {
      // Written only on success; the callers leave their uninitialised variable unread when this
      // method returns false.
      out = c;
      return true;
    }
    LOG4CPLUS_INFO(mediaFoundationLogger(), "[mf]" << codec << ": " << choiceName(c) << " not installed");
  }
  return false;
}

std::unique_ptr<MediaStreamDecoder> Mf_Selector::createStreamDecoder(const std::string& codec) {
  C choice;
  return pick(codec, choice) ? newChosenStreamDecoder(choice, codec, auxLoader()) : nullptr;
}

std::unique_ptr<MatrixDecoder> Mf_Selector::createFrameDecoder(const std::string& codec) {
  C choice;
  return pick(codec, choice) ? newChosenFrameDecoder(choice, codec, auxLoader()) : nullptr;
}

std::unique_ptr<AudioDecoder> Mf_Selector::createAudioDecoder(const std::string& codec) {
  decoderSet();  // the one registry read may happen here; the set does not matter
  if (codec != "OggVorbis" && codec != "PCMA" && codec != "PCMU") return nullptr;
  // No installation test is needed here, because the function returns null when the libraries did
  // not load.
  return newAuxFFAudioDecoder(auxLoader());
}

void installMfInterceptors() {
  // The acquire load pairs with the release store below, so a thread that sees true also sees the
  // finished installation without taking the lock. The flag is tested again under the lock because
  // another thread may have installed in between.
  if (gInstalled.load(std::memory_order_acquire)) return;
  lockStaticInit();
  if (!gInstalled.load(std::memory_order_relaxed)) {
    // The classes are registered before the interceptors go in, so the first intercepted request
    // already finds them when it tests what is installed.
    registerMfDecoderTransforms();
    registerDsDecoderFilters();
    auto selector = std::make_shared<Mf_Selector>();
    MatrixDecoderFactoryManager::instance().addInterceptor(std::make_unique<Mf_MatrixDecoderFactoryInterceptor>(selector));
    MediaStreamDecoderFactoryManager::instance().addInterceptor(
        std::make_unique<Mf_StreamDecoderFactoryInterceptor>(selector));
    AudioDecoderFactoryManager::instance().addInterceptor(std::make_unique<Mf_AudioDecorderFactoryInterceptor>(selector));
    gInstalled.store(true, std::memory_order_release);
  }
  unlockStaticInit();
}

int Mf_setParameter(const std::string& name, const std::string&) {
  if (name == "auxAsDefault") {
    // Relaxed order is enough because the flag publishes no other data.
    gAuxAsDefault.store(true, std::memory_order_relaxed);
    return 0;
  }
  KS_FAIL_LOG(mediaFoundationLogger(), "0 && \"Mf_setParameter: undefined parameter:\"", name);
}

}  // namespace ks
