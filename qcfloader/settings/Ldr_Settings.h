// Process-wide settings of the loader: values that must not be built into
// the program (test logins) and timings that tests shorten. A value is taken
// from the first of these that has it:
//   1. the environment variable of the setting;
//   2. the registry, HKEY_CURRENT_USER "Software\Vantorel\ZUR\Settings", a
//      string value named as the setting;
//   3. the defaults file "settings.ini" beside the program ("Name=Value"
//      lines; "#" or ";" start a comment line).
// Values are read at every call, so a change applies to what starts next.
// Any thread.
//
// Settings:
//   EchoTestUser      ZUR_ECHOTEST_USER      the echo-test server's login name
//   EchoTestPassword  ZUR_ECHOTEST_PASSWORD  its password
//   KeepAliveMs       ZUR_KEEPALIVE_MS       period of a client pin's check (keep-alive
//                                            and reconnect); unset: CheckInterval
//   SilenceMs         ZUR_SILENCE_MS         silence after which a client pin reconnects;
//                                            unset: KeepAliveInterval (0 disables)
//   ReconnectMs       ZUR_RECONNECT_MS       period of the check while a client pin has
//                                            no connection; unset: the check period
// Limits of the network edge. A peer that crosses one loses its connection
// (an ERROR line names the peer and the setting); nothing else is affected.
//   ElementBytesBeforeLogin ZUR_ELEMENT_BYTES_BEFORE_LOGIN   markup and text of one
//                                            record before a login was accepted
//   ElementBytes      ZUR_ELEMENT_BYTES      the same after the login (and from a server)
//   LoginTimeoutMs    ZUR_LOGIN_TIMEOUT_MS   an accepted connection without an accepted
//                                            login is closed after this
//   LoginFailures     ZUR_LOGIN_FAILURES     rejected logins after which a connection closes
//   LoginBackoffMs    ZUR_LOGIN_BACKOFF_MS   first delay of a login from an address whose
//                                            last login failed; doubles with each failure
//   LoginBackoffMaxMs ZUR_LOGIN_BACKOFF_MAX_MS  the longest such delay
//   SendQueueHighBytes ZUR_SEND_QUEUE_HIGH_BYTES  unsent output above which a socket
//                                            stops reading until it has drained to half
//   SendQueueMaxBytes ZUR_SEND_QUEUE_MAX_BYTES  unsent output that closes the socket
//   AcceptBackoffMs   ZUR_ACCEPT_BACKOFF_MS  pause of a listener after a failed accept;
//                                            also the least interval of its log lines
// An inbound connection uses SilenceMs too: one that has logged in and
// sends nothing for that long is closed (unset: the server's KeepAliveInterval).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ks {

struct Ldr_Setting {
  const char* name;
  const char* environment;
};

namespace settings {
inline constexpr Ldr_Setting kEchoTestUser{"EchoTestUser", "ZUR_ECHOTEST_USER"};
inline constexpr Ldr_Setting kEchoTestPassword{"EchoTestPassword", "ZUR_ECHOTEST_PASSWORD"};
inline constexpr Ldr_Setting kKeepAliveMs{"KeepAliveMs", "ZUR_KEEPALIVE_MS"};
inline constexpr Ldr_Setting kSilenceMs{"SilenceMs", "ZUR_SILENCE_MS"};
inline constexpr Ldr_Setting kReconnectMs{"ReconnectMs", "ZUR_RECONNECT_MS"};
inline constexpr Ldr_Setting kElementBytesBeforeLogin{"ElementBytesBeforeLogin", "ZUR_ELEMENT_BYTES_BEFORE_LOGIN"};
inline constexpr Ldr_Setting kElementBytes{"ElementBytes", "ZUR_ELEMENT_BYTES"};
// The binary body of one record. The largest a recorder sends is a key
// picture, which stays below 16 MB even for the largest picture the
// decoders take (8192x8192, high-quality JPEG); twice that leaves room.
inline constexpr Ldr_Setting kBinaryBytes{"BinaryBytes", "ZUR_BINARY_BYTES"};
inline constexpr std::int64_t kBinaryBytesDefault = 32 << 20;
inline constexpr Ldr_Setting kLoginTimeoutMs{"LoginTimeoutMs", "ZUR_LOGIN_TIMEOUT_MS"};
inline constexpr Ldr_Setting kLoginFailures{"LoginFailures", "ZUR_LOGIN_FAILURES"};
inline constexpr Ldr_Setting kLoginBackoffMs{"LoginBackoffMs", "ZUR_LOGIN_BACKOFF_MS"};
inline constexpr Ldr_Setting kLoginBackoffMaxMs{"LoginBackoffMaxMs", "ZUR_LOGIN_BACKOFF_MAX_MS"};
inline constexpr Ldr_Setting kSendQueueHighBytes{"SendQueueHighBytes", "ZUR_SEND_QUEUE_HIGH_BYTES"};
inline constexpr Ldr_Setting kSendQueueMaxBytes{"SendQueueMaxBytes", "ZUR_SEND_QUEUE_MAX_BYTES"};
inline constexpr Ldr_Setting kAcceptBackoffMs{"AcceptBackoffMs", "ZUR_ACCEPT_BACKOFF_MS"};
}  // namespace settings

class Ldr_Settings {
 public:
  // Null when no source has the setting.
  static std::optional<std::string> value(const Ldr_Setting& setting);
  // A non-negative count of milliseconds; a value that is not one is
  // logged at WARN and treated as unset.
  static std::optional<std::int64_t> milliseconds(const Ldr_Setting& setting);
  // A non-negative count (bytes, milliseconds, attempts); `fallback` when
  // unset or not a count (the latter logged at WARN).
  static std::int64_t count(const Ldr_Setting& setting, std::int64_t fallback);
  // Where the defaults file is looked for.
  static std::string defaultsFile();
};

}  // namespace ks
