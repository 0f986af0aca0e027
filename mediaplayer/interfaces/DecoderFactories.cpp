/*
 * Creates each registry on its first instance() call and hands out that same object from then on.
 * The three decoder registries get their built-in entries before lazyStatic receives the pointer,
 * while the preview registry starts empty.
 */
#include "mediaplayer/interfaces/DecoderFactories.h"

#include "kscore/base/KsMutex.h"
#include "mediaplayer/common/MediaRecords.h"

namespace ks {
namespace {

template <typename Manager>
Manager& withBuiltIns(Manager*& slot) {
  return *lazyStatic(slot, [] {
    auto* m = new Manager;
    // The type of Manager picks the addBuiltInDecoders overload, so a new registry using this
    // helper needs one of its own.
    addBuiltInDecoders(*m);
    return m;
  });
}

}  // namespace

MediaStreamDecoderFactoryManager& MediaStreamDecoderFactoryManager::instance() {
  static MediaStreamDecoderFactoryManager* slot = nullptr;
  return withBuiltIns(slot);
}

MatrixDecoderFactoryManager& MatrixDecoderFactoryManager::instance() {
  static MatrixDecoderFactoryManager* slot = nullptr;
  return withBuiltIns(slot);
}

AudioDecoderFactoryManager& AudioDecoderFactoryManager::instance() {
  static AudioDecoderFactoryManager* slot = nullptr;
  return withBuiltIns(slot);
}

VideoPreviewProviderFactoryManager& VideoPreviewProviderFactoryManager::instance() {
  static VideoPreviewProviderFactoryManager* slot = nullptr;
  return *lazyStatic(slot, [] { return new VideoPreviewProviderFactoryManager; });
}

}  // namespace ks
