// The one door of the vision units to the image kernels: each operation
// fills one or a few kernel calls from an image block, checks every status
// and answers true, or false after a WARN line on "Kestrin.WinToolkit"; it
// never throws. Also the registry of named background models.
//
// A process-wide singleton (`instance`), created on first use under the
// static-initialisation lock. Any thread: the operations keep no state but
// the calling thread's scratch buffers; the model registry is locked.
#pragma once

#include <string>

#include "cvcore/imaging/IppiMod.h"
#include "cvcore/imaging/Wtk_IppImageBlock.h"

namespace ks {

class IppConnectedComp;
class Wtk_IppBkgndModel;

class Wtk_IppFunctions {
 public:
  static Wtk_IppFunctions& instance();

  virtual ~Wtk_IppFunctions() = default;

  // The model stored under `name`, made (empty) on first request; owned by the registry.
  virtual Wtk_IppBkgndModel* bkgndModel(const std::string& name) = 0;
  // Removes and deletes the model of that name; nothing when there is none.
  virtual void releaseBkgndModel(const std::string& name) = 0;

  virtual bool colorTwist(const Wtk_ColorTwistBlock& block) = 0;
  virtual bool copy(const Wtk_IppImageBlock& block, IppiMod mod) = 0;
  virtual bool add(const Wtk_IppImageBlock& block, IppiMod mod) = 0;
  virtual bool addWeighted(const Wtk_IppImageBlock& block, bool masked) = 0;
  virtual bool addSquare(const Wtk_IppImageBlock& block, IppiMod mod) = 0;
  virtual bool addSquareWeighted(const Wtk_IppImageBlock& block, bool masked) = 0;
  virtual bool mulC(const Wtk_IppImageBlock& block) = 0;
  virtual bool rgbToGray(const Wtk_IppImageBlock& block, IppiMod mod) = 0;
  virtual bool gradientColorToGray(const Wtk_IppImageBlock& block) = 0;
  // "S": the saturation channel; any other text the hue.
  virtual bool rgbToHsvGray(const Wtk_IppImageBlock& block, const std::string& channel) = 0;
  virtual bool yuv420ToRgb(const Wtk_IppImageBlock& block) = 0;
  // `interpolation` by number, as interpolationOrNearest takes it.
  virtual bool resize(const Wtk_IppImageBlock& block, IppiMod mod, int interpolation) = 0;
  virtual bool set(const Wtk_IppImageBlock& block, IppiMod mod) = 0;
  virtual bool sub(const Wtk_IppImageBlock& block, IppiMod mod) = 0;
  virtual bool absDiff(const Wtk_IppImageBlock& block) = 0;
  // "LTGT", "LT", or greater-than for any other text.
  virtual bool threshold(const Wtk_IppImageBlock& block, const std::string& comparison) = 0;
  virtual bool convert(const Wtk_IppImageBlock& block) = 0;
  virtual bool meanStdDev(const Wtk_IppImageBlock& block, double& mean, double& deviation) = 0;
  virtual bool qualityIndex(const Wtk_IppImageBlock& block, float& result) = 0;
  virtual bool sqrt(const Wtk_IppImageBlock& block) = 0;
  virtual bool distanceTransform(const Wtk_IppImageBlock& block) = 0;
  virtual bool updateMotionHistory(const Wtk_IppImageBlock& block) = 0;
  virtual bool erode(const Wtk_IppImageBlock& block) = 0;
  virtual bool dilate(const Wtk_IppImageBlock& block) = 0;
  virtual bool macroCloseTwice(const Wtk_IppImageBlock& block) = 0;
  virtual bool macroClose(const Wtk_IppImageBlock& block) = 0;
  virtual bool floodFill(const Wtk_IppImageBlock& block, IppConnectedComp& component) = 0;
  virtual bool floodFillGrad(const Wtk_IppImageBlock& block, IppConnectedComp& component) = 0;
  virtual bool filterSobelHoriz(const Wtk_IppImageBlock& block) = 0;
  virtual bool filterSobelVert(const Wtk_IppImageBlock& block) = 0;
  virtual bool canny(const Wtk_IppImageBlock& block) = 0;
  virtual bool filterLaplace(const Wtk_IppImageBlock& block) = 0;
  virtual bool macroDirectionalGrad(const Wtk_IppImageBlock& block) = 0;
  virtual bool filterBox(const Wtk_IppImageBlock& block) = 0;
  virtual bool filterMedian(const Wtk_IppImageBlock& block) = 0;
  virtual bool filterGauss(const Wtk_IppImageBlock& block) = 0;
  virtual bool transpose(const Wtk_IppImageBlock& block) = 0;
  virtual bool mirror(const Wtk_IppImageBlock& block, IppiMod mod) = 0;
  // `interpolation` as for resize.
  virtual bool warpAffine(const Wtk_IppImageBlock& block, int interpolation) = 0;
  virtual bool alphaComp(const Wtk_IppImageBlock& block) = 0;
  virtual bool alphaCompC(const Wtk_IppImageBlock& block, IppiMod mod) = 0;
  // Reports a failure only by its result.
  virtual bool yuv422ToPlanar(const Wtk_IppImageBlock& block) = 0;
  // The least (min) or greatest (max) pixel of src (srcWidth x srcHeight) into value[0].
  virtual bool min(Wtk_IppImageBlock& block, IppiMod mod) = 0;
  virtual bool max(Wtk_IppImageBlock& block, IppiMod mod) = 0;
};

}  // namespace ks
