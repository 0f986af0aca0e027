/*
 * Draws the time and channel text with GDI straight onto a Direct3D back buffer. Names arrive as
 * UTF-8 through setGeneralValue and are kept as UTF-16, so draw can hand them to TextOutW as they
 * are. Drawing leaves the stored values alone and marks only the current back buffer, so it has to
 * be repeated for each picture.
 */
#include "rerevuver/threadviewer/Nm_TimeOverlay.h"

#include "nvrshared/LocalConsoleSettings.h"
#include "platform/text/Utf.h"
#include "rerevuver/device/Nm_Device.h"

namespace ks {
namespace {

constexpr int kOverlayMinWidth = 160;
constexpr int kOverlaySmallFontBelow = 320;

}  // namespace

void Nm_TimeOverlay::setGeneralValue(const std::string& name, const std::string& value) {
  if (name == "ChannelName")
    channelName_ = win::utf8ToUtf16(value);
  else if (name == "ChannelDescription")
    channelDescription_ = win::utf8ToUtf16(value);
}

void Nm_TimeOverlay::draw(Nm_OverlayMode mode, Nm_Device& device, int width, int height,
                          Nm_DeviceGroup& group) const {
  if (!device.ready() || mode == Nm_OverlayMode::kNoOverlay || width <= kOverlayMinWidth) return;
  win::IDirect3DSurface9* back = device.backBuffer();
  win::HDC dc = 0;
  // Without a DC the picture simply goes without text. Once GetDC succeeds, every path must reach
  // ReleaseDC, because Direct3D cannot use the surface while its DC is out.
  if (!back || win::FAILED(back->GetDC(&dc))) return;
  const Nm_GdiSet& gdi = group.ensureGdiObjects();
  const std::uint64_t time = static_cast<std::uint64_t>(lastSampleTime_);
  if (mode == Nm_OverlayMode::kTextOverlay1) {
    const std::u16string stamp = win::utf8ToUtf16(formatLocalDateTime(time));
    win::SelectObject(dc, gdi.timeFont.get());
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetTextColor(dc, win::RGB(222, 0, 156));
    win::TextOutW(dc, 10, 5, stamp.c_str(), static_cast<int>(stamp.size()));
    if (!channelName_.empty()) {
      win::SelectObject(dc, gdi.channelFont.get());
      win::SetTextColor(dc, win::RGB(250, 0, 0));
      win::TextOutW(dc, 10, height - 30, channelName_.c_str(), static_cast<int>(channelName_.size()));
    }
  } else {
    const std::u16string text = (channelDescription_.empty() ? channelName_ : channelDescription_) + u"  " +
                                win::utf8ToUtf16(formatLocalDateTimeMs(time));
    // Widths 161 to 319 take the small font; 320 already takes the larger one.
    win::SelectObject(dc, width < kOverlaySmallFontBelow ? gdi.smallFont.get() : gdi.timeFont.get());
    // Opaque mode fills the background behind the glyphs, which keeps white text readable on
    // bright pictures.
    win::SetBkMode(dc, win::OPAQUE);
    win::SetBkColor(dc, win::RGB(0, 0, 0));
    win::SetTextColor(dc, win::RGB(255, 255, 255));
    win::TextOutW(dc, 0, 0, text.c_str(), static_cast<int>(text.size()));
  }
  back->ReleaseDC(dc);
}

}  // namespace ks
