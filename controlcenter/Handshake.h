// The process-wide handshake text: the password of the user "Handshake" in
// the socket login of every recorder control connection, a 36-character text
// in GUID form that proves the client to the recorder.
//
// It is a setting, never a literal of the program: HandshakeKey, read the way
// the loader's settings are (ZUR_HANDSHAKE_KEY, then the registry, then the
// user's settings file, then settings.ini beside the program). Start-up publishes it once; afterwards
// it is only read. Any thread.
#pragma once

#include <string>

#include "kscore/settings/Settings.h"

namespace ks {

namespace settings {
inline constexpr Setting kHandshakeKey{"HandshakeKey", "ZUR_HANDSHAKE_KEY"};
}  // namespace settings

// The text in force: the one last set, else the setting (read on first use).
std::string handshakePassword();
void setHandshakePassword(const std::string& text);

// Reads the setting and hands the same text to both places that hold it: the
// resource text "vn.handshake.key" and the login's handshake password.
void publishHandshakeText();

}  // namespace ks
