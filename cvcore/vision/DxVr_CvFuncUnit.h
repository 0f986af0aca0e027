// The analysis of one configured region of one viewer's pictures, and what
// every kind of it shares: the region's box and its small grey working
// images, the shrinking of a picture region into the working image, the
// region-of-interest labels, and the indication drawn back into the shown
// picture as the region's MotionIndication asks.
//
// Made, keyed and owned by the vision core; used on the core's thread. The
// derived units do the analysis.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cvcore/geometry/Wtk_DibSection.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "cvcore/vision/DxVr_ComputerVisionCore.h"
#include "cvcore/vision/DxVr_UnitCore.h"

namespace ks {

class DxVr_ThreadSpecific;

// The least object the motion and background units look for: the working
// image's pixels over this.
inline constexpr int kObjectSizeDivisor = 128;

// The conditions a unit warns about once, however often they recur.
enum DxVr_UnitWarning : unsigned {
  kWarnTooManyRois = 1u << 0,
  kWarnZeroInterval = 1u << 1,
  kWarnNegativeHysteresis = 1u << 2,
  kWarnZeroObjectSize = 1u << 3,
  kWarnShortTrack = 1u << 4,
  kWarnObjectsCut = 1u << 5,
  kWarnShortContour = 1u << 6,
  kWarnZeroTangent = 1u << 7,
  kWarnLargeWorkingImage = 1u << 8,
  kWarnEmptyRoi = 1u << 9,
  kWarnSelfCrossingRoi = 1u << 10,
  kWarnLongTrack = 1u << 11,
};

// What a unit analyses: motion (with tamper and focus assist), or objects
// on a background model.
enum class DxVr_UnitKind { kMotion, kObjects };

class DxVr_CvFuncUnit {
 public:
  // `core` outlives the unit.
  explicit DxVr_CvFuncUnit(DxVr_UnitCore& core);
  virtual ~DxVr_CvFuncUnit();
  DxVr_CvFuncUnit(const DxVr_CvFuncUnit&) = delete;
  DxVr_CvFuncUnit& operator=(const DxVr_CvFuncUnit&) = delete;

  virtual DxVr_UnitKind kind() const = 0;
  virtual void reset() {}
  // One picture; `bits` holds the whole picture, `stride` bytes a row.
  virtual void analyseFrame(std::uint8_t* bits, int stride, DxVr_Layout layout, std::int64_t time) = 0;
  virtual void drawIndication(std::uint8_t* bits, int stride, DxVr_Layout layout);
  // Paints the region (its coordinates mapped in place to working pixels)
  // into `mask` with `label`; labels above 254 become 254.
  virtual void paintRoiMask(Wtk_DibSection& mask, IP_RoiRec& roi, int label);
  // Takes the region's record, its coordinates already in picture pixels,
  // and the box it analyses (right and bottom exclusive); raises
  // AssertionException when the region cannot be analysed.
  void configure(int left, int top, int right, int bottom, std::unique_ptr<ImageProcessRec> record);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  bool kept() const { return kept_; }
  void setKept(bool kept) { kept_ = kept; }
  bool preview() const { return preview_; }
  void setPreview(bool preview) { preview_ = preview; }
  bool motionActive() const { return motionActive_; }
  bool focusAssist() const { return focusAssist_; }
  int workingWidth() const { return workingWidth_; }
  int workingHeight() const { return workingHeight_; }
  const ImageProcessRec& record() const { return *record_; }
  // The indication image the analysis leaves.
  Wtk_DibSection* workImage() const { return workImage_.get(); }
  Wtk_DibSection* labelMask() const { return labelMask_.get(); }

 protected:
  virtual void initRegion(int left, int top, int right, int bottom) = 0;

  // Picture pixels to working pixels, with 64-bit products.
  void mapPoint(std::int32_t& x, std::int32_t& y) const;
  void scaleSize(std::int32_t& w, std::int32_t& h) const;
  // The box of the picture shrunk into the grey working image (scratch
  // buffer kGrey, workingWidth bytes a row); of a colour picture that is
  // its gradient magnitude, of YUY2 its luma.
  void extractWorkingImage(const std::uint8_t* bits, int stride, DxVr_Layout layout);
  // White pen, no brush, the fixed-pitch font, transparent text.
  void prepareDrawing();
  // A new 8-bit image of the working size.
  std::unique_ptr<Wtk_DibSection> newWorkingImage() const;
  // Checks the working size against the least the units analyse; raises
  // the configuration errors that name it.
  void checkWorkingSize() const;
  // The working size of the box (already stored) shrunk, keeping its
  // shape, to hold at most `budget` pixels; the width then rounded up to a
  // multiple of 4.
  void shrinkBoxTo(std::int64_t budget);
  // Logs `text` at WARN, naming the region, the first time `warning` occurs.
  void warnOnce(DxVr_UnitWarning warning, const std::string& text);

  DxVr_UnitCore& core_;
  std::unique_ptr<ImageProcessRec> record_;
  std::string name_;
  std::unique_ptr<Wtk_DibSection> workImage_;
  std::unique_ptr<Wtk_DibSection> roiImage_;
  std::unique_ptr<Wtk_DibSection> labelMask_;
  std::unique_ptr<Wtk_DibSection> previousImage_;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  DxVr_ThreadSpecific& scratch_;
  int workingWidth_ = 0;
  int workingHeight_ = 0;
  int workPixels_ = 0;
  bool kept_ = true;
  bool preview_ = true;
  bool motionActive_ = false;
  bool focusAssist_ = false;
  std::string textBuffer_;

 private:
  // The image the non-"performance" styles blend into the picture.
  Wtk_DibSection& roiOutline();
  void outlineWorkImage();
  // Of the working-size image `bits`: zero every pixel whose 3 x 3
  // erosion is not zero, which leaves the one-pixel rims of its areas.
  void keepOutlines(std::uint8_t* bits, int stride);
  void blend(const Wtk_DibSection& image, std::uint8_t* bits, int stride, DxVr_Layout layout);
  void markChanged(std::uint8_t* bits, int stride, DxVr_Layout layout);
  // Resizes an 8-bit working image to `width` x regionHeight into scratch buffer kScratch.
  std::uint8_t* resizeToRegion(const Wtk_DibSection& image, int width);

  unsigned warned_ = 0;
};

}  // namespace ks
