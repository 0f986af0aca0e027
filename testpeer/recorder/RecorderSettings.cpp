#include "testpeer/recorder/RecorderSettings.h"

namespace ks::peer {

std::optional<std::string> recorderHandshake() {
  std::optional<std::string> text = Ldr_Settings::value(ks::settings::kHandshakeKey);
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace ks::peer
