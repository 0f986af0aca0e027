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
}  // namespace settings

class Ldr_Settings {
 public:
  // Null when no source has the setting.
  static std::optional<std::string> value(const Ldr_Setting& setting);
  // A non-negative count of milliseconds; a value that is not one is
  // logged at WARN and treated as unset.
  static std::optional<std::int64_t> milliseconds(const Ldr_Setting& setting);
  // Where the defaults file is looked for.
  static std::string defaultsFile();
};

}  // namespace ks
