/*
 * Thin readers over the settings store that put a fallback in place of a missing value.
 */
#include "rerevuver/base/RerEvuverSettings.h"

namespace ks {

std::string settingText(const Setting& setting, const std::string& fallback) {
  return Settings::value(setting).value_or(fallback);
}

std::int64_t settingNumber(const Setting& setting, std::int64_t fallback) {
  return Settings::milliseconds(setting).value_or(fallback);
}

std::uint32_t apartmentQuitWaitMs() {
  constexpr std::int64_t kDefault = 10000;
  const std::int64_t ms = settingNumber(settings::kApartmentQuitWaitMs, kDefault);
  // A negative wait would turn huge as unsigned, so -1 gives 10000; 0 stays 0.
  return static_cast<std::uint32_t>(ms < 0 ? kDefault : ms);
}

}  // namespace ks
