// The settings the demo recorder reads, beside the loader's: the account it
// accepts by default and the handshake text that control connections present
// (the client's own setting, HandshakeKey). Values come from where the
// loader's settings do (kscore/settings/Settings.h).
#pragma once

#include <optional>
#include <string>

#include "controlcenter/Handshake.h"
#include "kscore/settings/Settings.h"

namespace ks::peer {

namespace settings {
inline constexpr Setting kRecorderUser{"RecorderUser", "ZUR_RECORDER_USER"};
inline constexpr Setting kRecorderPassword{"RecorderPassword", "ZUR_RECORDER_PASSWORD"};
}  // namespace settings

// Compares secrets in a time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);

// The handshake text in force; null when no source has it (then no control
// login can succeed).
std::optional<std::string> recorderHandshake();

}  // namespace ks::peer
