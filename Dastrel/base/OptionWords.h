// The option words a page's option texts may hold, by the method and
// argument of `ITavrel` that takes them, and what reads each one: the
// control itself, the window of the player or console it opens, a fast
// player's thread viewer, or a control's event manager. A word is found
// anywhere in its text. The control's own checks name these constants, and
// whatever attacks the server reads the same table, so a word added here
// is read and attacked alike. Constant; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "Dastrel/interfaces/ITavrel.h"

namespace ks {

namespace option {
// Read by the control.
inline constexpr const char* kResolve = ":resolve:";
inline constexpr const char* kEmbed = ":embed:";
inline constexpr const char* kAutoFit = ":auto_fit:";
inline constexpr const char* kFast = ":fast:";
inline constexpr const char* kLowSpeed = ":low_speed:";
// Read by a control's event manager, which the control asks for ":conn:"
// too when it tells a page its player was closed.
inline constexpr const char* kConnEvents = ":conn:";
inline constexpr const char* kAuthEvents = ":auth:";
inline constexpr const char* kUserlogEvents = ":userlog:";
inline constexpr const char* kInitialQuery = ":initial_query:";
}  // namespace option

enum class OptionReader : std::uint8_t {
  // The control, as it opens what the method asks for.
  Control,
  // The window the control opens the player or console in, and the plain
  // player that draws there.
  Window,
  // A fast player: its window's conversation, and the thread viewer that
  // decodes for it on a worker apartment.
  FastPlayer,
  // The event manager of the control opened.
  Events,
};

struct OptionWord {
  const char* method;
  const char* param;
  const char* word;
  OptionReader reader;
  // The word this one is read with only (a fast player is there with
  // ":fast:" alone); null when it is read on its own.
  const char* with = nullptr;
};

inline constexpr auto kTavrelOptionWords = [] {
  using R = OptionReader;
  constexpr const char* kPlayer = "OpenLivePlayer";
  constexpr const char* kConsole = "OpenSimpleConsole";
  return std::array<OptionWord, 33>{{
      {kConsole, "Options", option::kEmbed, R::Control},
      {kConsole, "Options", option::kResolve, R::Control},
      {kConsole, "Options", option::kAutoFit, R::Window, option::kEmbed},
      {kConsole, "Options", ":stretch:", R::Window},
      {kConsole, "Options", ":use_yuv:", R::Window},
      {kConsole, "Options", ":global:", R::Window},
      {kConsole, "Options", ":rtspsvr:", R::Window},
      {"OpenControl", "Options", option::kResolve, R::Control},
      {"OpenControl", "EventOptions", option::kConnEvents, R::Events},
      {"OpenControl", "EventOptions", option::kAuthEvents, R::Events},
      {"OpenControl", "EventOptions", option::kUserlogEvents, R::Events},
      {"OpenControl", "EventOptions", option::kInitialQuery, R::Events},
      // Device information of a channel: the word holds the channel's name.
      {"OpenControl", "EventOptions", ":chind=1:", R::Events},
      {kPlayer, "Options", option::kEmbed, R::Control},
      {kPlayer, "Options", option::kAutoFit, R::Control, option::kEmbed},
      {kPlayer, "Options", option::kFast, R::Control},
      {kPlayer, "Options", option::kLowSpeed, R::Control},
      {kPlayer, "Options", ":stretch:", R::Window},
      {kPlayer, "Options", ":use_yuv:", R::Window},
      {kPlayer, "Options", ":global:", R::Window},
      {kPlayer, "Options", ":rtspsvr:", R::Window},
      {kPlayer, "Options", ":quit_on_close:", R::Window},
      {kPlayer, "Options", ":no_render:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":dummy:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":jpeg:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":rtspsvr:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":htlssvr:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":panoview1:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":panoview2:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":panoview3:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":textoverlay01:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", ":textoverlay02:", R::FastPlayer, option::kFast},
      {kPlayer, "Options", option::kAutoFit, R::FastPlayer, option::kFast},
  }};
}();

// Every word names a method of the description table and one of its texts:
// a word on a method or argument renamed stops the build.
consteval bool optionWordsDescribed() {
  for (const OptionWord& w : kTavrelOptionWords) {
    bool found = false;
    for (const TavrelMethod& m : kTavrelMethodDescriptions) {
      const std::u16string_view name = m.dispatch.name;
      const std::string_view method = w.method;
      if (name.size() != method.size() || !std::equal(method.begin(), method.end(), name.begin())) continue;
      for (std::size_t p = 0; p < m.dispatch.paramCount; ++p)
        found = found || (std::string_view(m.params[p].name) == w.param && m.params[p].kind == TavrelArg::Text);
    }
    if (!found) return false;
  }
  return true;
}
static_assert(optionWordsDescribed(), "an option word names a method or argument the description table lacks");

}  // namespace ks
