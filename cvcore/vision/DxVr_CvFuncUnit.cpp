/*
 * Shrinks one box of a picture to a small grey working image for the derived units, and draws
 * their result back over the same box. configure passes the box to the derived initRegion, which
 * must store it and the working size before the mapping, image and extraction helpers can work.
 * The analysis leaves its result in workImage_; drawIndication stretches that, or the outline of
 * the regions of interest, to the box and marks or tints the picture. Steps share scratch buffers,
 * so a result there lasts until the next step that writes the same buffer.
 */
#include "cvcore/vision/DxVr_CvFuncUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cvcore/base/CvCoreLog.h"
#include "cvcore/geometry/Wtk_Geometry.h"
#include "cvcore/imaging/Wtk_IppFunctions.h"
#include "cvcore/vision/VisionScratch.h"
#include "kscore/logging/LogText.h"
#include "platform/gfx/gdi/Gdi.h"
#include "platform/imaging/Ipp.h"

namespace ks {
namespace {

constexpr std::uint8_t kRoiOutline = 192;
constexpr std::uint8_t kChangeOutline = 32;
// 255 stays free: paintRoiMask draws a shape in white, 255, and then turns that value into the
// label.
constexpr int kMaxLabel = 254;
// Beyond this many points a polygon is not searched for crossing sides:
// the search grows with the square of the points.
constexpr std::size_t kMaxCrossingSearch = 512;

// Whether two sides that share no corner meet.
bool sidesCross(const std::vector<win::POINT>& points) {
  // In a triangle each two sides share a corner, so none can cross. Over the limit the answer is
  // also false, which costs only the warning.
  const std::size_t n = points.size();
  if (n < 4 || n > kMaxCrossingSearch) return false;
  Wtk_Geometry& geometry = Wtk_Geometry::instance();
  auto at = [&](std::size_t i) { return Wtk_GeoPoint{points[i % n].x, points[i % n].y}; };
  // Starting j at i + 2 leaves out the neighbouring side: with n = 4 the pairs tested are 0 with 2
  // and 1 with 3.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // the closing side meets the first at their corner
      if (geometry.segmentsIntersect(at(i), at(i + 1), at(j), at(j + 1), false)) return true;
    }
  return false;
}
constexpr std::size_t kTextCapacity = 1024;
constexpr int kMinWorkingSide = 8;

// Every non-zero pixel of an 8-bit image set to `value`.
void paintNonZero(std::uint8_t* image, int stride, int width, int height, std::uint8_t value) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x)
      if (row[x]) row[x] = value;
  }
}

// Clears the pixels of `image` whose 3x3 erosion (in `eroded`) is not zero:
// what stays is the one-pixel rim of each area.
void keepRims(std::uint8_t* image, int stride, const std::uint8_t* eroded, int erodedStride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image + static_cast<std::ptrdiff_t>(y) * stride;
    const std::uint8_t* e = eroded + static_cast<std::ptrdiff_t>(y) * erodedStride;
    // Erosion takes the least value of the neighbourhood, so non-zero means the pixel is
    // surrounded: a 5 x 5 area keeps 16 rim pixels.
    for (int x = 0; x < width; ++x)
      if (e[x]) row[x] = 0;
  }
}

}  // namespace

// The scratch buffers are looked up once, here, so the unit must be used on the thread that made
// it.
DxVr_CvFuncUnit::DxVr_CvFuncUnit(DxVr_UnitCore& core)
    : core_(core), scratch_(DxVr_ThreadSpecific::current()) {}

DxVr_CvFuncUnit::~DxVr_CvFuncUnit() = default;

void DxVr_CvFuncUnit::configure(int left, int top, int right, int bottom, std::unique_ptr<ImageProcessRec> record) {
  // Stored first, because a derived initRegion reads its settings from record_.
  record_ = std::move(record);
  scratch_.reserve(DxVr_ThreadSpecific::kText, kTextCapacity);
  textBuffer_.reserve(kTextCapacity);
  initRegion(left, top, right, bottom);
}

// Each warning is one bit of warned_. A later configure does not clear the bits, so a warning is
// not repeated for a new record.
void DxVr_CvFuncUnit::warnOnce(DxVr_UnitWarning warning, const std::string& text) {
  if (warned_ & warning) return;
  warned_ |= warning;
  LOG4CPLUS_WARN(winToolkitLogger(), "region " << logSafe(record_->RegionName) << " (" << logSafe(name_) << "): " << text);
}

// Called after shrinkBoxTo, which rounds up the width but not the height: 5 x 7 becomes 8 x 7 and
// fails on height alone.
void DxVr_CvFuncUnit::checkWorkingSize() const {
  if (workingWidth_ < kMinWorkingSide)
    KS_CV_FAIL("workingWidth>=8 && \"DxVr_ComputerVision error: Background too small.\"");
  if (workingHeight_ < kMinWorkingSide)
    KS_CV_FAIL("workingHeight>=8 && \"DxVr_ComputerVision error: Background too small.\"");
}

// Works in place, so a coordinate may be mapped only once. For a box from 100 to 740 and a working
// width of 160, x = 420 gives 320 * 160 / 640 = 80, and the exclusive edge 740 gives 160. Points
// outside the box are not clamped; an empty box would divide by zero.
void DxVr_CvFuncUnit::mapPoint(std::int32_t& x, std::int32_t& y) const {
  x = static_cast<std::int32_t>((static_cast<std::int64_t>(x) - left_) * workingWidth_ / (right_ - left_));
  y = static_cast<std::int32_t>((static_cast<std::int64_t>(y) - top_) * workingHeight_ / (bottom_ - top_));
}

// Lengths need no offset. The division truncates: at 160 working pixels for 640, a width of 3
// becomes 0.
void DxVr_CvFuncUnit::scaleSize(std::int32_t& w, std::int32_t& h) const {
  w = static_cast<std::int32_t>(static_cast<std::int64_t>(w) * workingWidth_ / (right_ - left_));
  h = static_cast<std::int32_t>(static_cast<std::int64_t>(h) * workingHeight_ / (bottom_ - top_));
}

std::unique_ptr<Wtk_DibSection> DxVr_CvFuncUnit::newWorkingImage() const {
  auto image = createDibSection();
  image->init({workingWidth_, workingHeight_, 8});
  return image;
}

void DxVr_CvFuncUnit::extractWorkingImage(const std::uint8_t* bits, int stride, DxVr_Layout layout) {
  const std::size_t pixels = static_cast<std::size_t>(workPixels_);
  const int pixelBytes = bytesPerPixel(layout);
  scratch_.reserve(DxVr_ThreadSpecific::kScratch, pixels * pixelBytes);
  // A YUY2 picture holds chroma per pixel pair: its luma and both half-width
  // chroma planes follow one another in the grey buffer.
  scratch_.reserve(DxVr_ThreadSpecific::kGrey, layout == DxVr_Layout::kYuy2 ? 2 * pixels : pixels);
  std::uint8_t* grey = scratch_.data(DxVr_ThreadSpecific::kGrey);
  std::uint8_t* colour = scratch_.data(DxVr_ThreadSpecific::kScratch);

  Wtk_IppImageBlock resize;
  resize.src = const_cast<std::uint8_t*>(bits) + static_cast<std::ptrdiff_t>(stride) * top_ + pixelBytes * left_;
  resize.srcStep = stride;
  // Packed 4:2:2 is resized by pixel pairs.
  resize.srcWidth = layout == DxVr_Layout::kYuy2 ? (right_ - left_) & ~1 : right_ - left_;
  resize.srcHeight = bottom_ - top_;
  resize.srcRoi = {0, 0, resize.srcWidth, resize.srcHeight};
  resize.dst = colour;
  resize.dstStep = pixelBytes * workingWidth_;
  resize.dstRoi = {0, 0, workingWidth_, workingHeight_};
  if (layout == DxVr_Layout::kYuy2) {
    Wtk_IppFunctions::instance().resize(resize, kIppiMod_YUV422, ipp::IPPI_INTER_NN);
    Wtk_IppImageBlock split;
    split.src = colour;
    split.srcStep = 2 * workingWidth_;
    split.srcRoi = {0, 0, workingWidth_, workingHeight_};
    // At 160 x 120 the luma takes bytes 0 to 19199 and the chroma planes start at 19200 and 28800,
    // ending at 38400. The working width is a multiple of 4, so half a row is a whole number of
    // bytes.
    split.planes[0] = grey;
    split.planes[1] = grey + pixels;
    split.planes[2] = grey + pixels + pixels / 2;
    split.planeSteps[0] = workingWidth_;
    split.planeSteps[1] = split.planeSteps[2] = workingWidth_ / 2;
    Wtk_IppFunctions::instance().yuv422ToPlanar(split);
  } else {
    Wtk_IppFunctions::instance().resize(resize, kIppiMod_C3, ipp::IPPI_INTER_NN);
    Wtk_IppImageBlock gradient;
    gradient.src = colour;
    gradient.srcStep = 3 * workingWidth_;
    gradient.dst = grey;
    gradient.dstStep = workingWidth_;
    gradient.width = workingWidth_;
    gradient.height = workingHeight_;
    Wtk_IppFunctions::instance().gradientColorToGray(gradient);
  }
}

void DxVr_CvFuncUnit::prepareDrawing() {
  const win::HDC dc = workImage_->hdc();
  win::SetROP2(dc, win::R2_COPYPEN);
  win::SelectObject(dc, win::GetStockObject(win::NULL_BRUSH));
  win::SelectObject(dc, win::GetStockObject(win::WHITE_PEN));
  win::SelectObject(dc, win::GetStockObject(win::ANSI_FIXED_FONT));
  win::SetBkMode(dc, win::TRANSPARENT);
  // The first entry of the section's table: black on a grey image.
  win::SetBkColor(dc, 0x10FF0000);
  win::SetTextColor(dc, 0xFFFFFF);
}

// Paints the shape in white, then replaces white by the label across the mask. Earlier labels are
// at most 254 and survive, except where the new shape covers them: where regions overlap, the
// later one wins.
void DxVr_CvFuncUnit::paintRoiMask(Wtk_DibSection& mask, IP_RoiRec& roi, int label) {
  if (label > kMaxLabel) {
    warnOnce(kWarnTooManyRois, "Too many ROIs.");
    label = kMaxLabel;
  }
  const win::HDC dc = mask.hdc();
  win::SetROP2(dc, win::R2_WHITE);
  win::SelectObject(dc, win::GetStockObject(win::WHITE_BRUSH));
  win::SelectObject(dc, win::GetStockObject(win::WHITE_PEN));
  if (roi.Rectangle) {
    RectangleRec& r = *roi.Rectangle;
    mapPoint(r.Left, r.Top);
    mapPoint(r.Right, r.Bottom);
    if (r.Left >= r.Right || r.Top >= r.Bottom)
      warnOnce(kWarnEmptyRoi, "a region of interest without area inside the picture covers nothing");
    win::Rectangle(dc, r.Left, r.Top, r.Right, r.Bottom);
  } else if (roi.Polygon && roi.Polygon->Point.size() >= 3) {
    std::vector<win::POINT> points;
    points.reserve(roi.Polygon->Point.size());
    for (PointRec* p : roi.Polygon->Point) {
      if (!p) continue;
      mapPoint(p->x, p->y);
      points.push_back({p->x, p->y});
    }
    if (sidesCross(points))
      warnOnce(kWarnSelfCrossingRoi, "a region of interest whose sides cross is filled by the winding rule");
    // Winding fill also covers parts enclosed twice in the same direction, such as the middle of a
    // five-pointed star.
    win::SetPolyFillMode(dc, win::WINDING);
    win::Polygon(dc, points.data(), static_cast<int>(points.size()));
  } else {
    warnOnce(kWarnEmptyRoi, "a region of interest with neither a rectangle nor three points covers nothing");
    return;
  }
  const Wtk_DibSectionConfig size = mask.config();
  for (int y = 0; y < size.height; ++y) {
    std::uint8_t* row = mask.bits() + static_cast<std::ptrdiff_t>(y) * mask.stride();
    for (int x = 0; x < size.width; ++x)
      if (row[x] == 255) row[x] = static_cast<std::uint8_t>(label);
  }
}

// `width` counts bytes. For a 640-pixel box with 3 bytes a pixel, blend asks for 1920, so each
// pixel of a 160-wide working image spreads over 12 bytes, four whole picture pixels. The result
// is lost at the next use of kScratch.
std::uint8_t* DxVr_CvFuncUnit::resizeToRegion(const Wtk_DibSection& image, int width) {
  const int height = bottom_ - top_;
  std::uint8_t* out = scratch_.reserve(DxVr_ThreadSpecific::kScratch, static_cast<std::size_t>(width) * height);
  Wtk_IppImageBlock b;
  b.src = image.bits();
  b.srcStep = image.stride();
  b.srcWidth = workingWidth_;
  b.srcHeight = workingHeight_;
  b.srcRoi = {0, 0, workingWidth_, workingHeight_};
  b.dst = out;
  b.dstStep = width;
  b.dstRoi = {0, 0, width, height};
  Wtk_IppFunctions::instance().resize(b, kIppiMod_C1, ipp::IPPI_INTER_NN);
  return out;
}

// Built at the first call and kept, so later changes to labelMask_ do not show.
Wtk_DibSection& DxVr_CvFuncUnit::roiOutline() {
  if (roiImage_) return *roiImage_;
  roiImage_ = newWorkingImage();
  std::uint8_t* bits = roiImage_->bits();
  const int stride = roiImage_->stride();
  if (labelMask_) {
    roiImage_->setDiBits(labelMask_->bits(), labelMask_->stride(), workingWidth_, workingHeight_);
    // Levels the labels to one grey, so all outlines are equally strong. Regions that touch get no
    // line between them, as only zero pixels make a rim.
    paintNonZero(bits, stride, workingWidth_, workingHeight_, kRoiOutline);
    keepOutlines(bits, stride);
    return *roiImage_;
  }
  // Without labels the outline is a frame set in from the edge. At 160 x 120 it follows rows 2 and
  // 116 and columns 2 and 156. The size test keeps the memset length, width - 5, above zero.
  const int lastColumn = workingWidth_ - 4, lastRow = workingHeight_ - 4;
  if (workingWidth_ > 5)
    for (int row : {2, lastRow})
      if (row >= 0 && row < workingHeight_)
        std::memset(bits + static_cast<std::ptrdiff_t>(row) * stride + 2, kRoiOutline, lastColumn - 1);
  if (workingHeight_ > 6)
    for (int column : {2, lastColumn})
      for (int y = 2; y <= workingHeight_ - 5; ++y) bits[static_cast<std::ptrdiff_t>(y) * stride + column] = kRoiOutline;
  return *roiImage_;
}

// Both sides shrink by f, so the area shrinks by f squared. 640 x 480 with a budget of 20000 gives
// f = 0.255 and 163 x 122; rounding the width up to 164 then makes 20008 pixels, slightly over the
// budget.
void DxVr_CvFuncUnit::shrinkBoxTo(std::int64_t budget) {
  const std::int64_t boxPixels = static_cast<std::int64_t>(right_ - left_) * (bottom_ - top_);
  if (boxPixels > budget) {
    const double f = std::sqrt(static_cast<double>(budget) / static_cast<double>(boxPixels));
    workingWidth_ = static_cast<int>(f * (right_ - left_));
    workingHeight_ = static_cast<int>(f * (bottom_ - top_));
  } else {
    workingWidth_ = right_ - left_;
    workingHeight_ = bottom_ - top_;
  }
  workingWidth_ = (workingWidth_ + 3) & ~3;
}

void DxVr_CvFuncUnit::keepOutlines(std::uint8_t* bits, int stride) {
  std::uint8_t* eroded = scratch_.reserve(DxVr_ThreadSpecific::kScratch, static_cast<std::size_t>(stride) * workingHeight_);
  // The erosion runs on a copy, because keepRims needs the original pixels to clear from.
  std::memcpy(eroded, bits, static_cast<std::size_t>(stride) * workingHeight_);
  Wtk_IppImageBlock b;
  b.src = eroded;
  b.srcStep = stride;
  b.width = workingWidth_;
  b.height = workingHeight_;
  Wtk_IppFunctions::instance().erode(b);
  keepRims(bits, stride, eroded, stride, workingWidth_, workingHeight_);
}

// Changes workImage_ itself. Repeating it on the same image alters nothing more: a kept pixel
// eroded to zero before and does so again.
void DxVr_CvFuncUnit::outlineWorkImage() {
  const int stride = workImage_->stride();
  std::uint8_t* bits = workImage_->bits();
  keepOutlines(bits, stride);
  paintNonZero(bits, stride, workingWidth_, workingHeight_, kChangeOutline);
}

void DxVr_CvFuncUnit::markChanged(std::uint8_t* bits, int stride, DxVr_Layout layout) {
  const int regionWidth = right_ - left_;
  std::uint8_t* mask = resizeToRegion(*workImage_, regionWidth);
  Wtk_IppImageBlock b;
  b.dst = bits + static_cast<std::ptrdiff_t>(stride) * top_ + bytesPerPixel(layout) * left_;
  b.dstStep = stride;
  b.aux = mask;
  b.auxStep = regionWidth;
  b.width = regionWidth;
  b.height = bottom_ - top_;
  if (layout == DxVr_Layout::kYuy2) {
    b.value[0] = 0;
    Wtk_IppFunctions::instance().set(b, kIppiMod_LumaMR);
  } else {
    b.value[0] = 0;
    b.value[1] = 0;
    b.value[2] = 255;
    Wtk_IppFunctions::instance().set(b, kIppiMod_C3MR);
  }
}

void DxVr_CvFuncUnit::blend(const Wtk_DibSection& image, std::uint8_t* bits, int stride, DxVr_Layout layout) {
  const int regionWidth = right_ - left_, regionHeight = bottom_ - top_;
  const int pixelBytes = bytesPerPixel(layout);
  const int width = pixelBytes * regionWidth;
  std::uint8_t* tint = resizeToRegion(image, width);
  // Which bytes keep the indication: chroma only for YUY2 (the picture's
  // brightness stays); for colour the green byte while the region is in
  // alarm, the other two otherwise.
  for (int y = 0; y < regionHeight; ++y) {
    std::uint8_t* row = tint + static_cast<std::ptrdiff_t>(y) * width;
    if (layout == DxVr_Layout::kYuy2) {
      for (int x = 0; x < width; x += 2) row[x] = 0;
    } else if (motionActive_) {
      // In alarm the middle byte is cleared, so the first and third brighten towards magenta;
      // otherwise only the middle one is raised, towards green.
      for (int x = 1; x < width; x += 3) row[x] = 0;
    } else {
      for (int x = 0; x + 2 < width; x += 3) row[x] = row[x + 2] = 0;
    }
  }
  Wtk_IppImageBlock b;
  b.src = tint;
  b.srcStep = width;
  b.dst = bits + static_cast<std::ptrdiff_t>(stride) * top_ + pixelBytes * left_;
  b.dstStep = stride;
  // Rows are handled as single bytes, hence a width in bytes. Results saturate: 200 plus a tint of
  // 192 stops at 255 instead of wrapping.
  b.width = width;
  b.height = regionHeight;
  if (layout == DxVr_Layout::kYuy2 && !motionActive_)
    Wtk_IppFunctions::instance().sub(b, kIppiMod_C1Sfs);
  else
    Wtk_IppFunctions::instance().add(b, kIppiMod_C1Sfs);
}

void DxVr_CvFuncUnit::drawIndication(std::uint8_t* bits, int stride, DxVr_Layout layout) {
  if (!workImage_ || right_ <= left_ || bottom_ <= top_) return;
  // Both arms become a std::string, so this binds a temporary that lives until the function
  // returns. Without a console record the style is empty and, like an unknown one, ends in the
  // plain blend of workImage_.
  const std::string& style = record_->CV_LocalConsoleConfig ? record_->CV_LocalConsoleConfig->MotionIndication : "";
  if (style == "off") return;
  // Focus assist overrides "roi" and "outline" but not "off". It marks without motion, while
  // "performance" needs both motion and preview_.
  if (style == "performance" || focusAssist_) {
    if ((motionActive_ && preview_) || focusAssist_) markChanged(bits, stride, layout);
    return;
  }
  if (style == "roi") {
    blend(roiOutline(), bits, stride, layout);
    return;
  }
  if (style == "outline") outlineWorkImage();
  blend(*workImage_, bits, stride, layout);
}

}  // namespace ks
