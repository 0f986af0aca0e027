/*
 * Scales the requested size by the device's vertical resolution and hands the created font to the
 * caller's holder.
 */
#include "rerevuver/dibpaint/Nm_PointFont.h"

#include <cstdlib>

namespace ks {

void createPointFont(win::LOGFONTW font, win::HDC dc, Nm_GdiObject& out) {
  const win::HDC measure = dc ? dc : win::GetDC(0);
  win::POINT pts[2];
  // At 96 pixels per inch a height of 120 gives 96 * 120 / 720 = 16 pixels.
  pts[0].y = win::MulDiv(win::GetDeviceCaps(measure, win::LOGPIXELSY), font.lfHeight, 720);
  win::DPtoLP(measure, pts, 2);
  // A negative lfHeight makes GDI match the character height instead of the cell height.
  font.lfHeight = -std::abs(pts[0].y - pts[1].y);
  if (!dc) win::ReleaseDC(0, measure);
  out.reset(win::CreateFontIndirectW(&font));
}

}  // namespace ks
