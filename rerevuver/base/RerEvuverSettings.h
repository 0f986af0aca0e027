// Settings of the live-view engine, read the way the loader's are
// (environment, registry, the user's settings file, settings.ini beside the
// program; kscore/settings/Settings.h):
//
//   DeviceRetryMs        ZUR_DEVICE_RETRY_MS         period at which a Direct3D device that could not
//                                                    be made or was lost tries again (500)
//   ApartmentQuitWaitMs  ZUR_APARTMENT_QUIT_WAIT_MS  how long the end of the service waits for each
//                                                    worker apartment's thread to end (10000)
//   EventTesterAddress   ZUR_EVENT_TESTER_ADDRESS    the recorder the event-manager tester logs in to
//   EventTesterPort      ZUR_EVENT_TESTER_PORT       its port (3557)
//   EventTesterUser      ZUR_EVENT_TESTER_USER       the account it logs in with
//   EventTesterPassword  ZUR_EVENT_TESTER_PASSWORD
//
// The timings of the recorder connections themselves are the client pins'
// (KeepAliveMs, SilenceMs, ReconnectMs in qcfloader/settings/LoaderSettings.h).
// Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "kscore/settings/Settings.h"

namespace ks {

namespace settings {
inline constexpr Setting kDeviceRetryMs{"DeviceRetryMs", "ZUR_DEVICE_RETRY_MS"};
inline constexpr Setting kApartmentQuitWaitMs{"ApartmentQuitWaitMs", "ZUR_APARTMENT_QUIT_WAIT_MS"};
inline constexpr Setting kEventTesterAddress{"EventTesterAddress", "ZUR_EVENT_TESTER_ADDRESS"};
inline constexpr Setting kEventTesterPort{"EventTesterPort", "ZUR_EVENT_TESTER_PORT"};
inline constexpr Setting kEventTesterUser{"EventTesterUser", "ZUR_EVENT_TESTER_USER"};
inline constexpr Setting kEventTesterPassword{"EventTesterPassword", "ZUR_EVENT_TESTER_PASSWORD"};
}  // namespace settings

// The setting's value, or `fallback` when no source has it.
std::string settingText(const Setting& setting, const std::string& fallback);
// A count of milliseconds (or a port) from the setting, or `fallback` when no
// source has a usable one.
std::int64_t settingNumber(const Setting& setting, std::int64_t fallback);
// ApartmentQuitWaitMs.
std::uint32_t apartmentQuitWaitMs();

}  // namespace ks
