// The loader's own settings: the echo-test login, the timings of client pins
// and the limits of the network edge. Their values come from where
// kscore/settings/Settings.h says; read from any thread.
//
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

#include "kscore/settings/Settings.h"

namespace ks {

namespace settings {
inline constexpr Setting kEchoTestUser{"EchoTestUser", "ZUR_ECHOTEST_USER"};
inline constexpr Setting kEchoTestPassword{"EchoTestPassword", "ZUR_ECHOTEST_PASSWORD"};
inline constexpr Setting kKeepAliveMs{"KeepAliveMs", "ZUR_KEEPALIVE_MS"};
inline constexpr Setting kSilenceMs{"SilenceMs", "ZUR_SILENCE_MS"};
inline constexpr Setting kReconnectMs{"ReconnectMs", "ZUR_RECONNECT_MS"};
inline constexpr Setting kElementBytesBeforeLogin{"ElementBytesBeforeLogin", "ZUR_ELEMENT_BYTES_BEFORE_LOGIN"};
inline constexpr Setting kElementBytes{"ElementBytes", "ZUR_ELEMENT_BYTES"};
// The binary body of one record. The largest a recorder sends is a key
// picture, which stays below 16 MB even for the largest picture the
// decoders take (8192x8192, high-quality JPEG); twice that leaves room.
inline constexpr Setting kBinaryBytes{"BinaryBytes", "ZUR_BINARY_BYTES"};
inline constexpr std::int64_t kBinaryBytesDefault = 32 << 20;
inline constexpr Setting kLoginTimeoutMs{"LoginTimeoutMs", "ZUR_LOGIN_TIMEOUT_MS"};
inline constexpr Setting kLoginFailures{"LoginFailures", "ZUR_LOGIN_FAILURES"};
inline constexpr Setting kLoginBackoffMs{"LoginBackoffMs", "ZUR_LOGIN_BACKOFF_MS"};
inline constexpr Setting kLoginBackoffMaxMs{"LoginBackoffMaxMs", "ZUR_LOGIN_BACKOFF_MAX_MS"};
inline constexpr Setting kSendQueueHighBytes{"SendQueueHighBytes", "ZUR_SEND_QUEUE_HIGH_BYTES"};
inline constexpr Setting kSendQueueMaxBytes{"SendQueueMaxBytes", "ZUR_SEND_QUEUE_MAX_BYTES"};
inline constexpr Setting kAcceptBackoffMs{"AcceptBackoffMs", "ZUR_ACCEPT_BACKOFF_MS"};
}  // namespace settings

}  // namespace ks
