#include "platform/com/ComSettings.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/registry/Registry.h"

namespace ks::com {
namespace {

std::optional<std::int64_t> parseCount(const std::string& text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

std::int64_t comSetting(const ComSetting& setting) {
  if (const char* env = std::getenv(setting.environment); env && *env) {
    if (auto v = parseCount(env)) return *v;
    return setting.fallback;
  }
  win::HKEY key = nullptr;
  if (win::RegOpenKeyEx(win::hkeyCurrentUser(), "Software\\Vantorel\\ZUR\\Settings", win::KEY_READ, &key) == 0) {
    std::string text;
    const auto rc = win::RegQueryString(key, setting.name, &text);
    win::RegCloseKey(key);
    if (rc == 0)
      if (auto v = parseCount(text)) return *v;
  }
  return setting.fallback;
}

}  // namespace ks::com
