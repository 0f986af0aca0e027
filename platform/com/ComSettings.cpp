/*
 * Looks a setting up in the environment, then in the registry, and falls back to its default; text
 * that is no count is never an error.
 */
#include "platform/com/ComSettings.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/registry/RegValueCache.h"

namespace ks::com {
namespace {

std::optional<std::int64_t> parseCount(const std::string& text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number: "12ms", "-1", an empty text and one too large for 64 bits all
  // give none.
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

}  // namespace

std::int64_t comSetting(const ComSetting& setting) {
  if (const char* env = std::getenv(setting.environment); env && *env) {
    if (auto v = parseCount(env)) return *v;
    // A variable that is set but malformed gives the default without asking the registry; an empty
    // one counts as unset.
    return setting.fallback;
  }
  // Made once and never destroyed: threads may read settings while the
  // process exits.
  static win::RegValueCache* const registry =
      new win::RegValueCache(win::hkeyCurrentUser(), "Software\\Vantorel\\ZUR\\Settings");
  if (const std::optional<std::string> text = registry->string(setting.name))
    if (auto v = parseCount(*text)) return *v;
  return setting.fallback;
}

}  // namespace ks::com
