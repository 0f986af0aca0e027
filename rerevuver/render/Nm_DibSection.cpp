#include "rerevuver/render/Nm_DibSection.h"

#include "kscore/base/AssertionException.h"
#include "rerevuver/base/RerEvuverLog.h"

namespace ks {

std::unique_ptr<Nm_DibSection> Nm_DibSection::create(const DibConfig& dibs) {
  LOG4CPLUS_INFO(rerevuverLogger(), dibs.width << ", " << dibs.height << ", " << dibs.bitCount);
  KS_CHECK(dibs.width && dibs.height && dibs.bitCount,
           "dibs.width && dibs.height && dibs.bitCount && \"Wtk_DibSection invalid config\"");
  std::unique_ptr<Nm_DibSection> dib(new Nm_DibSection);
  dib->dc_ = win::CreateCompatibleDC(0);
  KS_CHECK(dib->dc_, "hdc && \"Wtk_DibSection init error\"");

  win::BITMAPV5HEADER header;
  header.base.biWidth = dibs.width;
  header.base.biHeight = -dibs.height;
  header.base.biPlanes = 1;
  header.base.biBitCount = static_cast<win::WORD>(dibs.bitCount);
  header.base.biCompression = win::BI_RGB;
  header.base.biSizeImage = 0;
  void* bits = nullptr;
  dib->bitmap_ = win::CreateDIBSection(dib->dc_, reinterpret_cast<const win::BITMAPINFO*>(&header),
                                       win::DIB_RGB_COLORS, &bits, nullptr, 0);
  KS_CHECK(dib->bitmap_, "bmp && \"Wtk_DibSection init error\"");
  win::SelectObject(dib->dc_, dib->bitmap_);
  dib->bits_ = static_cast<std::uint8_t*>(bits);
  dib->width_ = dibs.width;
  dib->height_ = dibs.height;
  dib->bitCount_ = dibs.bitCount;
  dib->stride_ = strideFor(dibs.width, dibs.bitCount);
  return dib;
}

Nm_DibSection::~Nm_DibSection() {
  if (dc_) win::DeleteDC(dc_);
  if (bitmap_) win::DeleteObject(bitmap_);
}

}  // namespace ks
