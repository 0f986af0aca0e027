/*
 * Creates a DIB section and a memory device context together, so that drawing calls and direct
 * byte access reach the same pixels. init makes both and records size, depth and stride; until
 * then bits() is null and the sizes are zero. setDiBits copies a grey picture in from the top-left
 * corner and relies on those recorded values, so init must come first.
 */
#include "cvcore/geometry/Wtk_DibSection.h"

#include <algorithm>

#include "cvcore/base/CvCoreLog.h"
#include "cvcore/imaging/Wtk_IppFunctions.h"
#include "platform/gfx/gdi/Gdi.h"

namespace ks {

Wtk_DibSectionImpl::Wtk_DibSectionImpl(log4cplus::Logger logger, const char* assertionSource)
    : logger_(std::move(logger)), source_(assertionSource) {}

Wtk_DibSectionImpl::Wtk_DibSectionImpl() : Wtk_DibSectionImpl(winToolkitLogger(), kCvCoreSource) {}

Wtk_DibSectionImpl::~Wtk_DibSectionImpl() {
  // The bitmap is still selected into the context, and GDI does not delete a selected bitmap, so
  // the context goes first.
  if (dc_) win::DeleteDC(dc_);
  if (bitmap_) win::DeleteObject(bitmap_);
}

std::int32_t Wtk_DibSectionImpl::init(const Wtk_DibSectionConfig& dibs) {
  LOG4CPLUS_INFO(logger_, dibs.width << ", " << dibs.height << ", " << dibs.bitCount);
  if (!(dibs.width && dibs.height && dibs.bitCount))
    raiseAssertion("dibs.width && dibs.height && dibs.bitCount && \"Wtk_DibSection invalid config\"", source_,
                   __LINE__);
  dc_ = win::CreateCompatibleDC(0);
  if (!dc_) raiseAssertion("hdc && \"Wtk_DibSection init error\"", source_, __LINE__);
  win::BITMAPV5HEADER header;
  header.base.biWidth = dibs.width;
  // The negative height makes the DIB top-down, so bits_ points at the top row and row i starts i
  // * stride_ bytes later.
  header.base.biHeight = -dibs.height;
  header.base.biPlanes = 1;
  header.base.biBitCount = static_cast<win::WORD>(dibs.bitCount);
  header.base.biCompression = win::BI_RGB;
  header.base.biSizeImage = 0;
  void* bits = nullptr;
  bitmap_ = win::CreateDIBSection(dc_, reinterpret_cast<const win::BITMAPINFO*>(&header), win::DIB_RGB_COLORS, &bits,
                                  nullptr, 0);
  if (!bitmap_) raiseAssertion("bmp && \"Wtk_DibSection init error\"", source_, __LINE__);
  win::SelectObject(dc_, bitmap_);
  bits_ = static_cast<std::uint8_t*>(bits);
  width_ = dibs.width;
  height_ = dibs.height;
  bitCount_ = dibs.bitCount;
  // Rows are padded to four bytes: 10 pixels at 8 bits give (10 + 3) / 4 * 4 = 12.
  stride_ = strideFor(dibs.width, dibs.bitCount);
  return stride_;
}

void Wtk_DibSectionImpl::setDiBits(const std::uint8_t* src, std::int32_t srcStep, std::int32_t width,
                                   std::int32_t height) {
  if (bitCount_ != 8) {
    LOG4CPLUS_WARN(logger_, "setDiBits() format not supported");
    return;
  }
  // Never more than the section holds, whatever the caller asks.
  Wtk_IppImageBlock block;
  block.src = const_cast<std::uint8_t*>(src);
  block.srcStep = srcStep;
  block.dst = bits_;
  block.dstStep = stride_;
  block.width = std::min(width, width_);
  block.height = std::min(height, height_);
  Wtk_IppFunctions::instance().copy(block, kIppiMod_C1);
}

std::unique_ptr<Wtk_DibSection> createDibSection() { return std::make_unique<Wtk_DibSectionImpl>(); }

}  // namespace ks
