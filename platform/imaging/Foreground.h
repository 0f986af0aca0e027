// Two learning foreground detectors of 8-bit grey pictures, described by
// the parameter blocks of the primitives they stand in for:
// - the histogram model keeps a quantised histogram of each pixel's values
//   and calls a pixel foreground when its value (with the neighbouring
//   bins) has been seen too rarely; it learns only in a separate update,
//   and only where the caller's learn mask allows;
// - the Gaussian-mixture model keeps a few weighted Gaussians per pixel,
//   learns on every picture (foreground included, so a parked object
//   becomes background after about a window of pictures) and writes its
//   background estimate.
// Masks are 255 for foreground and 0 for background. A state is owned by
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/imaging/Ipp.h"

namespace ks::ipp {

struct IppFGHistogramModel {
  int valueQuant = 64;       // histogram bins per pixel (2 to 256)
  int changeQuant = 32;      // carried
  int valueUse = 1;          // carried
  int valueAll = 1;          // carried
  int changeUse = 1;         // carried
  int changeAll = 1;         // carried
  Ipp32f updBGChange = 0.25f;  // carried
  Ipp32f updBGRef = 0.5f;    // weight of a learned value in the reference image
  int numFrame = 10;         // observations the first picture counts as
  Ipp32f detectionRate = 0.5f;  // background when its bins hold at least (1 - rate) / 2 of the counts
  Ipp32f brightnessDistortion = 0.5f;  // carried
  int shadowBG = 0;          // carried
};

struct IppFGGaussianModel {
  int numGauss = 3;          // Gaussians per pixel (1 to 8)
  Ipp32f priorBack = 0.5f;   // weight the background Gaussians must reach together
  Ipp32f updBGProb = 0.25f;  // carried
  int winSize = 100;         // learning window in pictures
  int numFrame = 10;         // carried
  Ipp32f detectionRate = 0.5f;  // carried
  Ipp32f brightnessDistortion = 0.5f;  // carried
  int shadowBG = 0;          // carried
};

class IppFGHistogramState {
 public:
  IppFGHistogramModel model;
  IppiSize size;
  std::vector<std::uint8_t> bins;     // valueQuant counts per pixel
  std::vector<std::uint16_t> totals;  // their sum per pixel
};

class IppFGGaussianState {
 public:
  // Pixels are kept in blocks of kLanes along a row (the last block of a row
  // padded), so that one block of pixels is learnt at a time: per block,
  // numGauss ranks of kLanes weights, kLanes means and kLanes variances,
  // each pixel's Gaussians ranked by falling weight / deviation.
  static constexpr int kLanes = 8;
  IppFGGaussianModel model;
  IppiSize size;
  int blocksPerRow = 0;
  std::vector<float> mixtures;
  int pictures = 0;
};

IppStatus ippiForegroundHistogramInitAlloc_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi,
                                                  const IppFGHistogramModel& model,
                                                  std::unique_ptr<IppFGHistogramState>* state);
IppStatus ippiForegroundHistogram_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* mask, int maskStep, IppiSize roi,
                                         const IppFGHistogramState& state);
// Learns src where `learn` is not 0 (every pixel when `learn` is null) and
// moves the reference image toward it there (`ref` may be null).
IppStatus ippiForegroundHistogramUpdate_8u_C1R(const Ipp8u* src, int srcStep, const Ipp8u* learn, int learnStep,
                                               Ipp8u* ref, int refStep, IppiSize roi, IppFGHistogramState& state);

IppStatus ippiForegroundGaussianInitAlloc_8u_C1R(const Ipp8u* src, int srcStep, IppiSize roi,
                                                 const IppFGGaussianModel& model,
                                                 std::unique_ptr<IppFGGaussianState>* state);
// Foreground mask of src, the background estimate into ref (may be null),
// and one learning step.
IppStatus ippiForegroundGaussian_8u_C1R(const Ipp8u* src, int srcStep, Ipp8u* ref, int refStep, Ipp8u* mask,
                                        int maskStep, IppiSize roi, IppFGGaussianState& state);

}  // namespace ks::ipp
