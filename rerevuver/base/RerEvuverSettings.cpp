#include "rerevuver/base/RerEvuverSettings.h"

namespace ks {

std::string settingText(const Ldr_Setting& setting, const std::string& fallback) {
  return Ldr_Settings::value(setting).value_or(fallback);
}

std::int64_t settingNumber(const Ldr_Setting& setting, std::int64_t fallback) {
  return Ldr_Settings::milliseconds(setting).value_or(fallback);
}

}  // namespace ks
