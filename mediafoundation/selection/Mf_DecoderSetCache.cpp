/*
 * Reads the configured decoder set from the registry on the first call and answers later calls
 * from memory, with one mutex guarding both the stored text and the flag that says whether to
 * read.
 */
#include "mediafoundation/selection/Mf_DecoderSetCache.h"

#include "kscore/base/KsMutex.h"
#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "nvrshared/RegKey.h"

namespace ks {

Mf_DecoderSetCache::Mf_DecoderSetCache() : mutex_(newMutex()) {}
Mf_DecoderSetCache::~Mf_DecoderSetCache() = default;

Mf_DecoderSetCache& Mf_DecoderSetCache::instance() {
  static Mf_DecoderSetCache* slot = nullptr;
  return *lazyStatic(slot, [] { return new Mf_DecoderSetCache; });
}

std::string Mf_DecoderSetCache::decoderSet() {
  KsMutexGuard guard(*mutex_);
  if (needRead_) {
    // Cleared before the read, so an empty value is not asked for again.
    needRead_ = false;
    LOG4CPLUS_INFO(mediaFoundationLogger(), "[mf]Mf_MatrixDecoderFactoryManager(): checking...");
    std::unique_ptr<RegKey> key = openRegKey("HKEY_CURRENT_USER", "Software\\Vantorel\\ZUR\\LocalConsole");
    set_ = key->getString("DecoderSet");
    LOG4CPLUS_INFO(mediaFoundationLogger(), "[mf]Mf_MatrixDecoderFactoryManager(): value: " << set_);
  }
  return set_;
}

}  // namespace ks
