// The option words of a thread viewer's "SetOptions" (and the overlay's of
// "SetOptions2"), found anywhere in the text by substring search. Plain
// values: any thread.
#pragma once

#include <string>

#include "rerevuver/threadviewer/Nm_Republishing.h"
#include "rerevuver/threadviewer/Nm_TimeOverlay.h"

namespace ks {

struct Nm_ViewerOptions {
  std::string text;  // the Value they were read from
  bool noRender = false;
  Nm_RepublishMode republish = Nm_RepublishMode::kNoRepublish;
  bool jpeg = false;
  bool dummy = false;   // decode even without rendering
  int panoramaPreset = 0;  // 0, or the dewarper's preset 1 to 3
  Nm_OverlayMode overlay = Nm_OverlayMode::kNoOverlay;

  // Every word read again from `text`; ":rtspsvr:" wins over ":htlssvr:",
  // ":textoverlay01:" over ":textoverlay02:", the lowest preset over others.
  static Nm_ViewerOptions of(const std::string& text);
  static Nm_OverlayMode overlayOf(const std::string& text);

  bool republishes() const { return republish != Nm_RepublishMode::kNoRepublish || jpeg; }
};

}  // namespace ks
