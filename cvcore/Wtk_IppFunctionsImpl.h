// The imaging facade's only implementation: the kernel calls of every
// operation with their failure reporting, and the locked registry of named
// background models. Reached through Wtk_IppFunctions::instance(); lives
// for the whole process. Any thread.
#pragma once

#include <mutex>

#include "cvcore/imaging/Wtk_IppFunctions.h"
#include "kscore/base/VariantAttribute.h"

namespace ks {

// Every public member but the constructor overrides the Wtk_IppFunctions interface, so callers can
// work through that interface alone. The object's own data is just the model map and its lock; an
// image operation gets its pictures and parameters through the block argument and answers with a
// bool.
class Wtk_IppFunctionsImpl final : public Wtk_IppFunctions {
 public:
  Wtk_IppFunctionsImpl() = default;

  // The pointer is borrowed: the registry keeps ownership, so do not delete it, and do not use it
  // after releaseBkgndModel has been called for the same name. The lock guards the map, not the
  // model, so the model's own rule of one thread at a time still holds.
  Wtk_IppBkgndModel* bkgndModel(const std::string& name) override;
  void releaseBkgndModel(const std::string& name) override;

  bool colorTwist(const Wtk_ColorTwistBlock& block) override;
  bool copy(const Wtk_IppImageBlock& block, IppiMod mod) override;
  bool add(const Wtk_IppImageBlock& block, IppiMod mod) override;
  bool addWeighted(const Wtk_IppImageBlock& block, bool masked) override;
  bool addSquare(const Wtk_IppImageBlock& block, IppiMod mod) override;
  bool addSquareWeighted(const Wtk_IppImageBlock& block, bool masked) override;
  bool mulC(const Wtk_IppImageBlock& block) override;
  bool rgbToGray(const Wtk_IppImageBlock& block, IppiMod mod) override;
  bool gradientColorToGray(const Wtk_IppImageBlock& block) override;
  bool rgbToHsvGray(const Wtk_IppImageBlock& block, const std::string& channel) override;
  bool yuv420ToRgb(const Wtk_IppImageBlock& block) override;
  bool resize(const Wtk_IppImageBlock& block, IppiMod mod, int interpolation) override;
  bool set(const Wtk_IppImageBlock& block, IppiMod mod) override;
  bool sub(const Wtk_IppImageBlock& block, IppiMod mod) override;
  bool absDiff(const Wtk_IppImageBlock& block) override;
  bool threshold(const Wtk_IppImageBlock& block, const std::string& comparison) override;
  bool convert(const Wtk_IppImageBlock& block) override;
  // The values come back through the reference parameters and the bool only tells success, so test
  // it before using them. qualityIndex and the two flood fills follow the same pattern.
  bool meanStdDev(const Wtk_IppImageBlock& block, double& mean, double& deviation) override;
  bool qualityIndex(const Wtk_IppImageBlock& block, float& result) override;
  bool sqrt(const Wtk_IppImageBlock& block) override;
  bool distanceTransform(const Wtk_IppImageBlock& block) override;
  bool updateMotionHistory(const Wtk_IppImageBlock& block) override;
  bool erode(const Wtk_IppImageBlock& block) override;
  bool dilate(const Wtk_IppImageBlock& block) override;
  bool macroCloseTwice(const Wtk_IppImageBlock& block) override;
  bool macroClose(const Wtk_IppImageBlock& block) override;
  bool floodFill(const Wtk_IppImageBlock& block, IppConnectedComp& component) override;
  bool floodFillGrad(const Wtk_IppImageBlock& block, IppConnectedComp& component) override;
  bool filterSobelHoriz(const Wtk_IppImageBlock& block) override;
  bool filterSobelVert(const Wtk_IppImageBlock& block) override;
  bool canny(const Wtk_IppImageBlock& block) override;
  bool filterLaplace(const Wtk_IppImageBlock& block) override;
  bool macroDirectionalGrad(const Wtk_IppImageBlock& block) override;
  bool filterBox(const Wtk_IppImageBlock& block) override;
  bool filterMedian(const Wtk_IppImageBlock& block) override;
  bool filterGauss(const Wtk_IppImageBlock& block) override;
  bool transpose(const Wtk_IppImageBlock& block) override;
  bool mirror(const Wtk_IppImageBlock& block, IppiMod mod) override;
  bool warpAffine(const Wtk_IppImageBlock& block, int interpolation) override;
  bool alphaComp(const Wtk_IppImageBlock& block) override;
  bool alphaCompC(const Wtk_IppImageBlock& block, IppiMod mod) override;
  bool yuv422ToPlanar(const Wtk_IppImageBlock& block) override;
  // Unlike the operations above, min and max take the block by non-const reference, so a call can
  // change the caller's block; do not pass one that is shared with another thread.
  bool min(Wtk_IppImageBlock& block, IppiMod mod) override;
  bool max(Wtk_IppImageBlock& block, IppiMod mod) override;

 private:
  // Viewer threads create and release models at once; the map is theirs in turn.
  std::mutex modelsLock_;
  // Declared after modelsLock_, so it is destroyed first, while the mutex still exists. Keep this
  // order.
  VariantAttributeMap models_;
};

}  // namespace ks
