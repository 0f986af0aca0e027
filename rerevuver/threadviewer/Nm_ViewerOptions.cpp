/*
 * Turns option text into plain values by searching for words between colons. Each parse starts
 * from the defaults, so a word absent from the new text switches its option off.
 */
#include "rerevuver/threadviewer/Nm_ViewerOptions.h"

namespace ks {
namespace {

// Case counts and the colons belong to the word, but neighbours may share one: ":jpeg:dummy:"
// holds both ":jpeg:" and ":dummy:".
bool hasOptionWord(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

Nm_ViewerOptions Nm_ViewerOptions::of(const std::string& text) {
  Nm_ViewerOptions o;
  o.text = text;
  o.noRender = hasOptionWord(text, ":no_render:");
  o.republish = hasOptionWord(text, ":rtspsvr:")   ? Nm_RepublishMode::kRtsp
                : hasOptionWord(text, ":htlssvr:") ? Nm_RepublishMode::kHttpLiveStreaming
                                                   : Nm_RepublishMode::kNoRepublish;
  o.jpeg = hasOptionWord(text, ":jpeg:");
  o.dummy = hasOptionWord(text, ":dummy:");
  o.panoramaPreset = hasOptionWord(text, ":panoview1:")   ? 1
                     : hasOptionWord(text, ":panoview2:") ? 2
                     : hasOptionWord(text, ":panoview3:") ? 3
                                                          : 0;
  o.overlay = overlayOf(text);
  return o;
}

// Separate from of(), so the overlay can be read from another text without resetting the other
// options.
Nm_OverlayMode Nm_ViewerOptions::overlayOf(const std::string& text) {
  return hasOptionWord(text, ":textoverlay01:")   ? Nm_OverlayMode::kTextOverlay1
         : hasOptionWord(text, ":textoverlay02:") ? Nm_OverlayMode::kTextOverlay2
                                                  : Nm_OverlayMode::kNoOverlay;
}

}  // namespace ks
