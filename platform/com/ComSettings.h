// Settings of the object model's servers and remoting: timings tests
// shorten and the limit of the wire. A value is taken from the environment
// variable of the setting, else from the registry (HKEY_CURRENT_USER
// "Software\Vantorel\ZUR\Settings", a string value named as the setting),
// else the default; read at every call. Any thread.
//
//   IdleShutdownMs      ZUR_IDLE_SHUTDOWN_MS       5000     a local server's wait after its last
//                                                           object went, before it ends
//   ActivationTimeoutMs ZUR_COM_ACTIVATION_TIMEOUT_MS 30000 a client's wait for a started local
//                                                           server to publish its class object
//   ComFrameBytes       ZUR_COM_FRAME_BYTES        4194304  the longest remoting frame; a peer
//                                                           that announces a longer one is dropped
//
// 4 MiB is far above any call the control and its page make (a handful of
// short texts and numbers; 8 arguments of 64 KiB texts still fit), and small
// enough that a broken or hostile peer cannot make a server hold much.
#pragma once

#include <cstdint>

namespace ks::com {

struct ComSetting {
  const char* name;
  const char* environment;
  std::int64_t fallback;
};

namespace settings {
inline constexpr ComSetting kIdleShutdownMs{"IdleShutdownMs", "ZUR_IDLE_SHUTDOWN_MS", 5000};
inline constexpr ComSetting kActivationTimeoutMs{"ActivationTimeoutMs", "ZUR_COM_ACTIVATION_TIMEOUT_MS", 30000};
inline constexpr ComSetting kComFrameBytes{"ComFrameBytes", "ZUR_COM_FRAME_BYTES", 4 * 1024 * 1024};
}  // namespace settings

// A non-negative count; the default when unset or not a count.
std::int64_t comSetting(const ComSetting& setting);

}  // namespace ks::com
