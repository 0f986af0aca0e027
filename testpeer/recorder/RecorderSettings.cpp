/*
 * Compares two texts of equal length in constant time, and reads the handshake setting, treating
 * an empty one as not set.
 */
#include "testpeer/recorder/RecorderSettings.h"

#include <openssl/crypto.h>

namespace ks::peer {

bool sameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> recorderHandshake() {
  std::optional<std::string> text = Settings::value(ks::settings::kHandshakeKey);
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace ks::peer
