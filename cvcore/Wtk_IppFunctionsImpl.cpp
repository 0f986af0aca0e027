/*
 * Carries out image operations by unpacking a parameter block into pointers, steps and sizes and
 * passing them to IPP-style kernels. Nearly every operation runs its steps inside an Operation,
 * which turns the first failed status into an exception, logs it and returns false. Steps that
 * need working memory take numbered buffers from the current thread's scratch object. The meaning
 * of a block's fields changes with the operation: src may be changed in place, and aux may be a
 * mask, a second input or an output. Background models are separate, kept by name under a lock.
 */
#include "cvcore/Wtk_IppFunctionsImpl.h"

#include <cstring>
#include <string>

#include "cvcore/base/CvCoreLog.h"
#include "cvcore/bkgnd/Wtk_IppBkgndModelImpl.h"
#include "cvcore/geometry/IppConnectedComp.h"
#include "cvcore/imaging/ImagingScratch.h"
#include "cvcore/imaging/Interpolation.h"
#include "kscore/base/KsMutex.h"
#include "platform/imaging/Arith.h"
#include "platform/imaging/ColorConvert.h"
#include "platform/imaging/ColorModels.h"
#include "platform/imaging/Filters.h"
#include "platform/imaging/Geometric.h"
#include "platform/imaging/Segment.h"

namespace ks {

using namespace ipp;

namespace {

// What follows the exception's text in an operation's WARN line.
enum class CodePart { kNone, kSpaced, kPlain };

// One operation's run: its steps raise at the first failed kernel call,
// and the operation logs and answers false, so nothing reaches the caller.
class Operation {
 public:
  // Only the pointer to the prefix is kept, so it must outlive the run; the callers here pass
  // string literals.
  Operation(const char* prefix, CodePart code) : prefix_(prefix), code_(code) {}

  // Hands itself to the steps so that they can call check and fail. Steps that return without
  // raising count as success, which is why a mode that an operation does not handle can still
  // answer true.
  template <typename Steps>
  bool run(Steps&& steps) {
    try {
      steps(*this);
      return true;
    } catch (const AssertionException& e) {
      // The two forms with a code differ only in spacing: a status of -5 is logged as "  code: -5"
      // or as " code:-5".
      if (code_ == CodePart::kNone)
        LOG4CPLUS_WARN(winToolkitLogger(), prefix_ << e.info().text);
      else
        LOG4CPLUS_WARN(winToolkitLogger(),
                       prefix_ << e.info().text << (code_ == CodePart::kSpaced ? "  code: " : " code:") << status_);
      return false;
    }
  }

  // A kernel's status: anything but success raises with the primitive's name.
  void check(IppStatus status, const char* primitive) {
    // IPP reports warnings as positive statuses, and those raise here as well.
    if (status == ippStsNoErr) return;
    // Stored before raising, because the exception carries just the text and run() reads the
    // number from here when it logs.
    status_ = status;
    const std::string text = std::string("status==ippStsNoErr && \"") + primitive + "() failed\"";
    KS_CV_FAIL(text.c_str());
  }
  // For conditions tested here before a kernel is called. The caller picks the status that is to
  // appear in the log.
  [[noreturn]] void fail(const char* text, IppStatus status) {
    status_ = status;
    KS_CV_FAIL(text);
  }

 private:
  const char* prefix_;
  CodePart code_;
  // Stays 0 until a step fails.
  int status_ = 0;
};

IppiSize size(const Wtk_IppImageBlock& b) { return {b.width, b.height}; }

// The image without its border of `n` pixels, and where it starts.
IppiSize inner(const Wtk_IppImageBlock& b, int n = 1) { return {b.width - 2 * n, b.height - 2 * n}; }
// Address of the first pixel inside a border of n: n rows down and n pixels along. With a step of
// 640 and one-byte pixels the offset is 641; with a step of 1280 and two-byte pixels it is 1282. A
// null image stays null, so the kernel is given a null pointer and not a small bogus address.
template <typename T>
T* innerAt(std::uint8_t* image, int step, int pixelBytes, int n = 1) {
  if (!image) return nullptr;
  return reinterpret_cast<T*>(image + static_cast<std::ptrdiff_t>(step) * n + pixelBytes * n);
}

// Changes the pointer type only; the step passed beside it is still counted in bytes.
float* f32(std::uint8_t* p) { return reinterpret_cast<float*>(p); }

// Bytes of a staging image with the source's step (never less than a row).
std::size_t stagingBytes(const Wtk_IppImageBlock& b, int pixelBytes) {
  // Computed in 64 bits so that large images do not overflow. For a width of 600, a step of 640
  // and a height of 480, one-byte pixels need 640 * 480 = 307200 bytes and three-byte pixels 1800
  // * 480 = 864000.
  const std::int64_t row = std::max<std::int64_t>(b.srcStep, std::int64_t{b.width} * pixelBytes);
  // A negative height would turn into a huge unsigned size, so it gives 0 instead.
  return b.height > 0 ? static_cast<std::size_t>(row * b.height) : 0;
}

}  // namespace

// The object is made on the first call and shared from then on; callers get a reference and do not
// own it.
Wtk_IppFunctions& Wtk_IppFunctions::instance() {
  static Wtk_IppFunctions* slot = nullptr;
  return *lazyStatic(slot, [] { return new Wtk_IppFunctionsImpl; });
}

// Finds the model of that name or creates it. Search and insertion happen under one lock, so two
// threads asking for a new name get the same model. The map keeps ownership, and the returned
// pointer is good until releaseBkgndModel is called with that name.
Wtk_IppBkgndModel* Wtk_IppFunctionsImpl::bkgndModel(const std::string& name) {
  std::lock_guard<std::mutex> guard(modelsLock_);
  if (auto* existing = models_.findObject<Wtk_IppBkgndModel>(name)) return existing;
  auto fresh = std::make_unique<Wtk_IppBkgndModelImpl>();
  // Taken before the move, which leaves fresh null.
  Wtk_IppBkgndModel* result = fresh.get();
  models_.put<Wtk_IppBkgndModel>(name, std::move(fresh));
  return result;
}

void Wtk_IppFunctionsImpl::releaseBkgndModel(const std::string& name) {
  // Declared outside the locked block so that the model is destroyed after the lock is released,
  // and a slow destructor does not hold up other threads looking for models.
  std::unique_ptr<VABase> gone;
  {
    std::lock_guard<std::mutex> guard(modelsLock_);
    gone = models_.take(name);
  }
}

// Works in place on the image. The AC4 kernel applies the twist to the three colour channels and
// leaves alpha alone.
bool Wtk_IppFunctionsImpl::colorTwist(const Wtk_ColorTwistBlock& b) {
  return Operation("colorTwist() error ", CodePart::kNone).run([&](Operation& op) {
    op.check(ippiColorTwist32f_8u_AC4IR(b.image, b.step, {b.width, b.height}, b.twist), "ippiColorTwist32f_8u_AC4IR");
  });
}

// The mode selects the channel layout of source and destination. In the masked modes aux is the
// mask, and pixels where it is zero keep their old destination value.
bool Wtk_IppFunctionsImpl::copy(const Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("ippiCopy() error ", CodePart::kSpaced).run([&](Operation& op) {
    const IppiSize roi = size(b);
    switch (mod) {
      case kIppiMod_C4C1:
        return op.check(ippiCopy_8u_C4C1R(b.src, b.srcStep, b.dst, b.dstStep, roi), "ippiCopy_8u_C4C1R");
      case kIppiMod_C3C1:
        return op.check(ippiCopy_8u_C3C1R(b.src, b.srcStep, b.dst, b.dstStep, roi), "ippiCopy_8u_C3C1R");
      case kIppiMod_C1C3:
        return op.check(ippiCopy_8u_C1C3R(b.src, b.srcStep, b.dst, b.dstStep, roi), "ippiCopy_8u_C1C3R");
      case kIppiMod_C1MR:
        return op.check(ippiCopy_8u_C1MR(b.src, b.srcStep, b.dst, b.dstStep, roi, b.aux, b.auxStep),
                        "ippiCopy_8u_C1MR");
      case kIppiMod_C4MR:
        return op.check(ippiCopy_8u_C4MR(b.src, b.srcStep, b.dst, b.dstStep, roi, b.aux, b.auxStep),
                        "ippiCopy_8u_C4MR");
      case kIppiMod_C1:
        // The layer's plain copy takes empty regions and any step; the
        // facade's callers get the region checks of every other kernel.
        if (roi.width < 1 || roi.height < 1) op.check(ippStsSizeErr, "ippiCopy_8u_C1R");
        // A row of one-byte pixels takes width bytes, so a width of 640 with a step of 600 is
        // refused. Negative steps are refused by the same test.
        if (b.srcStep < roi.width || b.dstStep < roi.width) op.check(ippStsStepErr, "ippiCopy_8u_C1R");
        return op.check(ippiCopy_8u_C1R(b.src, b.srcStep, b.dst, b.dstStep, roi), "ippiCopy_8u_C1R");
      case kIppiMod_AC4:
        return op.check(ippiCopy_8u_AC4R(b.src, b.srcStep, b.dst, b.dstStep, roi), "ippiCopy_8u_AC4R");
      case kIppiMod_LumaMR:
        // The unmasked luma copy below calls this same kernel with a null mask. Without this test,
        // a masked copy whose mask was forgotten would quietly copy every pixel.
        if (!b.aux) op.fail("aux && \"mask missing\"", ippStsNullPtrErr);
        return op.check(copyToLuma_8u_C1C2MR(b.src, b.srcStep, b.dst, b.dstStep, roi, b.aux, b.auxStep),
                        "ippiCopy_8u_C1C2MR");
      case kIppiMod_Luma:
        return op.check(copyToLuma_8u_C1C2MR(b.src, b.srcStep, b.dst, b.dstStep, roi, nullptr, 0),
                        "ippiCopy_8u_C1C2R");
      default:
        return;
    }
  });
}

// Adds src onto dst, which is both input and result. The float modes can accumulate many frames,
// while the byte modes saturate.
bool Wtk_IppFunctionsImpl::add(const Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("add() error ", CodePart::kNone).run([&](Operation& op) {
    const IppiSize roi = size(b);
    switch (mod) {
      case kIppiMod_8u32f:
        return op.check(ippiAdd_8u32f_C1IR(b.src, b.srcStep, f32(b.dst), b.dstStep, roi), "ippiAdd_8u32f_C1IR");
      case kIppiMod_32f:
        return op.check(ippiAdd_32f_C1IR(f32(b.src), b.srcStep, f32(b.dst), b.dstStep, roi), "ippiAdd_32f_C1IR");
      case kIppiMod_C1Sfs:
        // The last argument is the scale factor; 0 leaves the sum unscaled, so 200 + 100 ends as
        // 255.
        return op.check(ippiAdd_8u_C1IRSfs(b.src, b.srcStep, b.dst, b.dstStep, roi, 0), "ippiAdd_8u_C1IRSfs");
      case kIppiMod_C3Sfs:
        return op.check(ippiAdd_8u_C3IRSfs(b.src, b.srcStep, b.dst, b.dstStep, roi, 0), "ippiAdd_8u_C3IRSfs");
      case kIppiMod_C4Sfs:
        return op.check(ippiAdd_8u_C4IRSfs(b.src, b.srcStep, b.dst, b.dstStep, roi, 0), "ippiAdd_8u_C4IRSfs");
      default:
        return;
    }
  });
}

// Blends src into a running average held in dst as floats: dst = dst * (1 - param1) + src *
// param1. With param1 at 0.25, an average of 20 and a new pixel of 100 give 15 + 25 = 40. When
// masked, pixels with a zero in aux keep their average.
bool Wtk_IppFunctionsImpl::addWeighted(const Wtk_IppImageBlock& b, bool masked) {
  return Operation("addWeighted() error ", CodePart::kNone).run([&](Operation& op) {
    if (masked)
      op.check(ippiAddWeighted_8u32f_C1IMR(b.src, b.srcStep, b.aux, b.auxStep, f32(b.dst), b.dstStep, size(b),
                                           b.param1),
               "ippiAddWeighted_8u32f_C1IMR");
    else
      op.check(ippiAddWeighted_8u32f_C1IR(b.src, b.srcStep, f32(b.dst), b.dstStep, size(b), b.param1),
               "ippiAddWeighted_8u32f_C1IR");
  });
}

// Adds the square of each source pixel to dst. The sums are floats because a single byte squared
// already reaches 65025.
bool Wtk_IppFunctionsImpl::addSquare(const Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("addSquare() error ", CodePart::kNone).run([&](Operation& op) {
    const IppiSize roi = size(b);
    switch (mod) {
      case kIppiMod_8u32fMR:
        return op.check(ippiAddSquare_8u32f_C1IMR(b.src, b.srcStep, b.aux, b.auxStep, f32(b.dst), b.dstStep, roi),
                        "ippiAddSquare_8u32f_C1IMR");
      case kIppiMod_8u32fC1:
        return op.check(ippiAddSquare_8u32f_C1IR(b.src, b.srcStep, f32(b.dst), b.dstStep, roi),
                        "ippiAddSquare_8u32f_C1IR");
      case kIppiMod_32fC1:
        return op.check(ippiAddSquare_32f_C1IR(f32(b.src), b.srcStep, f32(b.dst), b.dstStep, roi),
                        "ippiAddSquare_32f_C1IR");
      default:
        return;
    }
  });
}

// There is no single kernel for this here, so it takes two steps: square the source into a staging
// image, then blend that into dst with the weight param1. Together with addWeighted this supplies
// the two averages from which a variance can be formed.
bool Wtk_IppFunctionsImpl::addSquareWeighted(const Wtk_IppImageBlock& b, bool masked) {
  return Operation("ippiAddSquareWeighted() error ", CodePart::kNone).run([&](Operation& op) {
    // src² is staged as floats with four times the source's step, so the
    // buffer holds every row the step addresses.
    const int stageStep = 4 * std::max(b.srcStep, b.width);
    // The squaring kernels add to what the stage already holds, so it has to start at zero, which
    // is what the true argument asks for. For a step of 640 and a height of 480 the stage has a
    // step of 2560 and 1228800 bytes, exactly 480 of its rows.
    float* stage = f32(Wtk_ThreadSpecific::current().reserve(0, 4 * stagingBytes(b, 1), true));
    if (masked) {
      // Both steps use the same mask: unmasked pixels stay zero in the stage, and the second step
      // must skip them too, or their averages would be pulled towards zero.
      op.check(ippiAddSquare_8u32f_C1IMR(b.src, b.srcStep, b.aux, b.auxStep, stage, stageStep, size(b)),
               "ippiAddSquare_8u32f_C1IMR");
      op.check(ippiAddWeighted_32f_C1IMR(stage, stageStep, b.aux, b.auxStep, f32(b.dst), b.dstStep, size(b),
                                         b.param1),
               "ippiAddWeighted_32f_C1IMR");
    } else {
      op.check(ippiAddSquare_8u32f_C1IR(b.src, b.srcStep, stage, stageStep, size(b)), "ippiAddSquare_8u32f_C1IR");
      op.check(ippiAddWeighted_32f_C1IR(stage, stageStep, f32(b.dst), b.dstStep, size(b), b.param1),
               "ippiAddWeighted_32f_C1IR");
    }
  });
}

// Scales the float image at src in place by param1; dst is not used.
bool Wtk_IppFunctionsImpl::mulC(const Wtk_IppImageBlock& b) {
  return Operation("ippiMulC() error ", CodePart::kNone).run([&](Operation& op) {
    op.check(ippiMulC_32f_C1IR(b.param1, f32(b.src), b.srcStep, size(b)), "ippiMulC_32f_C1IR");
  });
}

// Modes other than these two leave dst untouched and still return true.
bool Wtk_IppFunctionsImpl::rgbToGray(const Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("rgbToGray() error ", CodePart::kNone).run([&](Operation& op) {
    if (mod == kIppiMod_AC4C1)
      op.check(ippiRGBToGray_8u_AC4C1R(b.src, b.srcStep, b.dst, b.dstStep, size(b)), "ippiRGBToGray_8u_AC4C1R");
    else if (mod == kIppiMod_C3C1)
      op.check(ippiRGBToGray_8u_C3C1R(b.src, b.srcStep, b.dst, b.dstStep, size(b)), "ippiRGBToGray_8u_C3C1R");
  });
}

// Joins the gradients of the three colour channels into one grey value with the L2 norm, the
// square root of the sum of squares.
bool Wtk_IppFunctionsImpl::gradientColorToGray(const Wtk_IppImageBlock& b) {
  return Operation("ippiGradientColorToGray() error ", CodePart::kNone).run([&](Operation& op) {
    op.check(ippiGradientColorToGray_8u_C3C1R(b.src, b.srcStep, b.dst, b.dstStep, size(b), ippiNormL2),
             "ippiGradientColorToGray_8u_C3C1R");
  });
}

// Converts the whole picture to interleaved HSV in a staging image, then pulls one channel out of
// it. "S" selects saturation and every other string selects hue.
bool Wtk_IppFunctionsImpl::rgbToHsvGray(const Wtk_IppImageBlock& b, const std::string& channel) {
  return Operation("ippiRGBToHSVGray() error ", CodePart::kNone).run([&](Operation& op) {
    std::uint8_t* hsv = Wtk_ThreadSpecific::current().reserve(0, stagingBytes(b, 3), true);
    // Must match the row length that stagingBytes uses for three-byte pixels, or the last rows
    // would run past the buffer.
    const int hsvStep = std::max(b.srcStep, 3 * b.width);
    op.check(ippiRGBToHSV_8u_C3R(b.src, b.srcStep, hsv, hsvStep, size(b)), "ippiRGBToHSV_8u_C3R");
    // The C3C1 copy takes the first byte of each three-byte pixel, so starting one byte later
    // makes it take the second channel.
    op.check(ippiCopy_8u_C3C1R(hsv + (channel == "S" ? 1 : 0), hsvStep, b.dst, b.dstStep, size(b)),
             "ippiCopy_8u_C3C1R");
  });
}

bool Wtk_IppFunctionsImpl::yuv420ToRgb(const Wtk_IppImageBlock& b) {
  return Operation("ippiYUV420ToRGB() error ", CodePart::kNone).run([&](Operation& op) {
    // Tested before the plane addresses are formed, since offsets from a null src would hide the
    // null from the kernel. Chroma has half the size in both directions, so at least two pixels
    // each way are needed.
    if (!b.src || b.width < 2 || b.height < 2) op.fail("src && width >= 2 && height >= 2", ippStsSizeErr);
    // The three planes lie one after another in src. At 640 by 480 the second begins at 307200 and
    // the third at 384000. The offsets use width and not srcStep, so the planes must be packed
    // without padding between rows.
    const std::size_t luma = static_cast<std::size_t>(b.width) * b.height;
    const Ipp8u* planes[3] = {b.src, b.src + luma, b.src + luma + luma / 4};
    const int steps[3] = {b.srcStep, b.srcStep / 2, b.srcStep / 2};
    op.check(ippiYUV420ToRGB_8u_P3C3R(planes, steps, b.dst, b.dstStep, size(b)), "ippiYUV420ToRGB_8u_P3C3R");
  });
}

// Scales the srcRoi part of the source to the size of dstRoi. Only the size of dstRoi is used; its
// x and y are ignored, so dst must already point at the first pixel to write.
bool Wtk_IppFunctionsImpl::resize(const Wtk_IppImageBlock& b, IppiMod mod, int interpolation) {
  return Operation("resize() error ", CodePart::kPlain).run([&](Operation& op) {
    const IppiSize srcSize{b.srcWidth, b.srcHeight};
    const IppiRect srcRoi{b.srcRoi.x, b.srcRoi.y, b.srcRoi.width, b.srcRoi.height};
    const IppiSize dstSize{b.dstRoi.width, b.dstRoi.height};
    // Unhandled modes leave before the region is tested, so they return true even with an empty
    // srcRoi.
    if (mod != kIppiMod_C1 && mod != kIppiMod_C3 && mod != kIppiMod_AC4 && mod != kIppiMod_YUV422 && mod != kIppiMod_C4)
      return;
    // The scale factors below divide by these two numbers.
    if (srcRoi.width <= 0 || srcRoi.height <= 0) op.fail("srcRoi.width > 0 && srcRoi.height > 0", ippStsSizeErr);
    // Factors are destination over source, so 640 columns going to 320 give 0.5. Dividing as
    // doubles keeps the fraction.
    const double xf = double(dstSize.width) / srcRoi.width, yf = double(dstSize.height) / srcRoi.height;
    const int mode = interpolationOrNearest(interpolation, "resize()");
    switch (mod) {
      case kIppiMod_C1:
        return op.check(ippiResize_8u_C1R(b.src, srcSize, b.srcStep, srcRoi, b.dst, b.dstStep, dstSize, xf, yf, mode),
                        "ippiResize_8u_C1R");
      case kIppiMod_C3:
        return op.check(ippiResize_8u_C3R(b.src, srcSize, b.srcStep, srcRoi, b.dst, b.dstStep, dstSize, xf, yf, mode),
                        "ippiResize_8u_C3R");
      case kIppiMod_AC4:
        return op.check(ippiResize_8u_AC4R(b.src, srcSize, b.srcStep, srcRoi, b.dst, b.dstStep, dstSize, xf, yf, mode),
                        "ippiResize_8u_AC4R");
      case kIppiMod_YUV422:
        return op.check(
            ippiResizeYUV422_8u_C2R(b.src, srcSize, b.srcStep, srcRoi, b.dst, b.dstStep, dstSize, xf, yf, mode),
            "ippiResizeYUV422_8u_C2R");
      // The test above has let through just five modes, so what remains here is kIppiMod_C4.
      default:
        return op.check(ippiResize_8u_C4R(b.src, srcSize, b.srcStep, srcRoi, b.dst, b.dstStep, dstSize, xf, yf, mode),
                        "ippiResize_8u_C4R");
    }
  });
}

// Fills dst with constants from value. In the masked modes aux says which pixels are written.
bool Wtk_IppFunctionsImpl::set(const Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("ippiSet() error ", CodePart::kNone).run([&](Operation& op) {
    const IppiSize roi = size(b);
    switch (mod) {
      case kIppiMod_C3CR:
        // The CR kernels write a single channel, the one that dst points at, and leave the others
        // alone. The caller picks the channel by moving dst forward by its index.
        return op.check(ippiSet_8u_C3CR(b.value[0], b.dst, b.dstStep, roi), "ippiSet_8u_C3CR");
      case kIppiMod_C4CR:
        return op.check(ippiSet_8u_C4CR(b.value[0], b.dst, b.dstStep, roi), "ippiSet_8u_C4CR");
      case kIppiMod_C3MR:
        return op.check(ippiSet_8u_C3MR(b.value, b.dst, b.dstStep, roi, b.aux, b.auxStep), "ippiSet_8u_C3MR");
      case kIppiMod_C1MR:
        return op.check(ippiSet_8u_C1MR(b.value[0], b.dst, b.dstStep, roi, b.aux, b.auxStep), "ippiSet_8u_C1MR");
      case kIppiMod_16uC1MR:
        // Builds the 16-bit value from two bytes, high byte first: 1 and 2 give 258.
        return op.check(ippiSet_16u_C1MR(static_cast<Ipp16u>(b.value[0] * 256 + b.value[1]),
                                         reinterpret_cast<Ipp16u*>(b.dst), b.dstStep, roi, b.aux, b.auxStep),
                        "ippiSet_16u_C1MR");
      case kIppiMod_LumaMR:
        return op.check(setLumaMasked_8u_C2MR(b.value[0], b.dst, b.dstStep, roi, b.aux, b.auxStep),
                        "ippiSet_8u_C2MR");
      default:
        return;
    }
  });
}

// Subtracts src from dst and leaves the result in dst. The byte modes stop at zero, so 50 - 80
// gives 0, while the float mode can go negative.
bool Wtk_IppFunctionsImpl::sub(const Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("ippiSub() error ", CodePart::kNone).run([&](Operation& op) {
    const IppiSize roi = size(b);
    switch (mod) {
      case kIppiMod_32f:
        return op.check(ippiSub_32f_C1IR(f32(b.src), b.srcStep, f32(b.dst), b.dstStep, roi), "ippiSub_32f_C1IR");
      case kIppiMod_C1Sfs:
        return op.check(ippiSub_8u_C1IRSfs(b.src, b.srcStep, b.dst, b.dstStep, roi, 0), "ippiSub_8u_C1IRSfs");
      case kIppiMod_C3Sfs:
        return op.check(ippiSub_8u_C3IRSfs(b.src, b.srcStep, b.dst, b.dstStep, roi, 0), "ippiSub_8u_C3IRSfs");
      case kIppiMod_C4Sfs:
        return op.check(ippiSub_8u_C4IRSfs(b.src, b.srcStep, b.dst, b.dstStep, roi, 0), "ippiSub_8u_C4IRSfs");
      default:
        // A mode without a case is logged here but does not raise, so the result is still true.
        LOG4CPLUS_WARN(winToolkitLogger(), "ippiSub: mod not supported");
        return;
    }
  });
}

// The two inputs are src and dst, and the difference goes to aux, so dst is read and not written.
bool Wtk_IppFunctionsImpl::absDiff(const Wtk_IppImageBlock& b) {
  return Operation("ippiAbsDiff() error ", CodePart::kNone).run([&](Operation& op) {
    op.check(ippiAbsDiff_8u_C1R(b.src, b.srcStep, b.dst, b.dstStep, b.aux, b.auxStep, size(b)), "ippiAbsDiff_8u_C1R");
  });
}

// Changes src in place. "LTGT" handles both ends at once: with values 50, 0, 200 and 255, a pixel
// of 30 becomes 0, one of 220 becomes 255 and one of 100 stays.
bool Wtk_IppFunctionsImpl::threshold(const Wtk_IppImageBlock& b, const std::string& comparison) {
  return Operation("ippiThreshold() error ", CodePart::kNone).run([&](Operation& op) {
    if (comparison == "LTGT") {
      // The lower limit may equal the upper one but not exceed it, since a pixel between crossed
      // limits would be both too low and too high.
      if (b.value[2] < b.value[0])
        op.fail("strc.value[2]>=strc.value[0] && \"ippiThreshold_LTValGTVal_8u_C1IR() failed\"", ippStsThresholdErr);
      return op.check(ippiThreshold_LTValGTVal_8u_C1IR(b.src, b.srcStep, size(b), b.value[0], b.value[1], b.value[2],
                                                       b.value[3]),
                      "ippiThreshold_LTValGTVal_8u_C1IR");
    }
    // Here value[0] is the limit and value[1] the replacement. Every comparison string other than
    // "LT" and "LTGT" is treated as greater-than.
    op.check(ippiThreshold_Val_8u_C1IR(b.src, b.srcStep, size(b), b.value[0], b.value[1],
                                       comparison == "LT" ? ippCmpLess : ippCmpGreater),
             "ippiThreshold_Val_8u_C1IR");
  });
}

// Turns floats into bytes with rounding to nearest and saturation: 254.6 and 300 both become 255.
bool Wtk_IppFunctionsImpl::convert(const Wtk_IppImageBlock& b) {
  return Operation("ippiConvert() error ", CodePart::kNone).run([&](Operation& op) {
    op.check(ippiConvert_32f8u_C1R(f32(b.src), b.srcStep, b.dst, b.dstStep, size(b), ippRndNear),
             "ippiConvert_32f8u_C1R");
  });
}

// The kernel writes straight into the caller's variables, so they are meaningful only when the
// result is true.
bool Wtk_IppFunctionsImpl::meanStdDev(const Wtk_IppImageBlock& b, double& mean, double& deviation) {
  return Operation("ippiMean_StdDev() error ", CodePart::kNone).run([&](Operation& op) {
    op.check(ippiMean_StdDev_8u_C1R(b.src, b.srcStep, size(b), &mean, &deviation), "ippiMean_StdDev_8u_C1R");
  });
}

// Compares two byte images, src and dst; neither is changed, and the score goes to result.
bool Wtk_IppFunctionsImpl::qualityIndex(const Wtk_IppImageBlock& b, float& result) {
  return Operation("ippiQualityIndex() error ", CodePart::kNone).run([&](Operation& op) {
    op.check(ippiQualityIndex_8u32f_C1R(b.src, b.srcStep, b.dst, b.dstStep, size(b), &result),
             "ippiQualityIndex_8u32f_C1R");
  });
}

// Replaces each float at src by its square root. Applied to a variance image this yields standard
// deviations.
bool Wtk_IppFunctionsImpl::sqrt(const Wtk_IppImageBlock& b) {
  return Operation("ippiSqrt() error ", CodePart::kNone).run([&](Operation& op) {
    op.check(ippiSqrt_32f_C1IR(f32(b.src), b.srcStep, size(b)), "ippiSqrt_32f_C1IR");
  });
}

// Replaces each pixel of src by its distance to the nearest zero pixel.
bool Wtk_IppFunctionsImpl::distanceTransform(const Wtk_IppImageBlock& b) {
  return Operation("ippiDistanceTransform() error ", CodePart::kPlain).run([&](Operation& op) {
    Ipp32s metrics[2];
    // Supplies the step costs for a 3x3 mask. Under the L1 norm a straight step costs 1 and a
    // diagonal one 2, so distances are counted in horizontal and vertical moves.
    op.check(ippiGetDistanceTransformMask_32s(3, ippiNormL1, metrics), "ippiGetDistanceTransformMask_32s");
    op.check(ippiDistanceTransform_3x3_8u_C1IR(b.src, b.srcStep, size(b), metrics),
             "ippiDistanceTransform_3x3_8u_C1IR");
  });
}

// src is the silhouette of what moves now and dst the float history. Silhouette pixels are stamped
// with the time param1, and others older than param1 - param2 are cleared: at time 10 with a
// duration of 2, a stamp of 7 goes and one of 9 stays.
bool Wtk_IppFunctionsImpl::updateMotionHistory(const Wtk_IppImageBlock& b) {
  return Operation("ippiUpdateMotionHistory() error ", CodePart::kPlain).run([&](Operation& op) {
    op.check(ippiUpdateMotionHistory_8u32f_C1IR(b.src, b.srcStep, f32(b.dst), b.dstStep, size(b), b.param1, b.param2),
             "ippiUpdateMotionHistory_8u32f_C1IR");
  });
}

// Sets each pixel to the minimum of its 3x3 neighbourhood, in place. The one-pixel border is read
// as neighbours but not changed, which keeps the kernel inside the image.
bool Wtk_IppFunctionsImpl::erode(const Wtk_IppImageBlock& b) {
  return Operation("ippiErode() error ", CodePart::kPlain).run([&](Operation& op) {
    op.check(ippiErode3x3_8u_C1IR(innerAt<Ipp8u>(b.src, b.srcStep, 1), b.srcStep, inner(b)), "ippiErode3x3_8u_C1IR");
  });
}

// The counterpart of erode, taking the maximum, with the same untouched border.
bool Wtk_IppFunctionsImpl::dilate(const Wtk_IppImageBlock& b) {
  return Operation("ippiDilate() error ", CodePart::kPlain).run([&](Operation& op) {
    op.check(ippiDilate3x3_8u_C1IR(innerAt<Ipp8u>(b.src, b.srcStep, 1), b.srcStep, inner(b)),
             "ippiDilate3x3_8u_C1IR");
  });
}

namespace {
// Dilations then as many erosions of the image without its two-pixel border.
void close(Operation& op, const Wtk_IppImageBlock& b, int times) {
  // At 640 by 480 the region is 636 by 476 and starts two rows down and two pixels in.
  Ipp8u* region = innerAt<Ipp8u>(b.src, b.srcStep, 1, 2);
  const IppiSize roi = inner(b, 2);
  // All dilations have to come before the first erosion. Two of them fill gaps up to four pixels
  // wide, whereas alternating the two filters would merely repeat a small closing, which fills
  // gaps up to two.
  for (int i = 0; i < times; ++i) op.check(ippiDilate3x3_8u_C1IR(region, b.srcStep, roi), "ippiDilate3x3_8u_C1IR");
  for (int i = 0; i < times; ++i) op.check(ippiErode3x3_8u_C1IR(region, b.srcStep, roi), "ippiErode3x3_8u_C1IR");
}
}  // namespace

// One closing with twice the reach, not two closings in a row.
bool Wtk_IppFunctionsImpl::macroCloseTwice(const Wtk_IppImageBlock& b) {
  return Operation("macroClose() error ", CodePart::kPlain).run([&](Operation& op) { close(op, b, 2); });
}

// Keeps the same two-pixel border as the stronger form, though a single pass reads just one pixel
// beyond its region.
bool Wtk_IppFunctionsImpl::macroClose(const Wtk_IppImageBlock& b) {
  return Operation("macroClose() error ", CodePart::kPlain).run([&](Operation& op) { close(op, b, 1); });
}

namespace {
// Copies the area and bounding box of a filled region into the facade's own type, which keeps the
// kernel's struct out of the caller's view.
void storeComponent(const IppiConnectedComp& found, IppConnectedComp& component) {
  component.area = found.area;
  component.x = found.rect.x;
  component.y = found.rect.y;
  component.width = found.rect.width;
  component.height = found.rect.height;
}
}  // namespace

// Fills in place from the seed point held in srcRoi.x and srcRoi.y, giving value[0] to the pixels
// that equal the seed and connect to it through their four direct neighbours. The area and box of
// the filled region come back in component.
bool Wtk_IppFunctionsImpl::floodFill(const Wtk_IppImageBlock& b, IppConnectedComp& component) {
  return Operation("ippiFloodFill() error ", CodePart::kPlain).run([&](Operation& op) {
    int bytes = 0;
    op.check(ippiFloodFillGetSize(size(b), &bytes), "ippiFloodFillGetSize");
    // The kernel needs working memory that depends on the image size, so the size query has to
    // come first.
    Ipp8u* work = Wtk_ThreadSpecific::current().reserve(0, static_cast<std::size_t>(bytes));
    IppiConnectedComp found;
    op.check(ippiFloodFill_4Con_8u_C1IR(b.src, b.srcStep, size(b), {b.srcRoi.x, b.srcRoi.y}, b.value[0], &found, work),
             "ippiFloodFill_4Con_8u_C1IR");
    // Reached only after a successful fill; on failure the caller's component keeps its old
    // contents.
    storeComponent(found, component);
  });
}

// Like floodFill, but a pixel joins when it lies within value[1] below and value[2] above a
// neighbour already in the region. With both at 5 a ramp of 10, 14, 18 is filled whole from the
// 10, although 18 is 8 away from the seed.
bool Wtk_IppFunctionsImpl::floodFillGrad(const Wtk_IppImageBlock& b, IppConnectedComp& component) {
  return Operation("ippiFloodFillGrad() error ", CodePart::kPlain).run([&](Operation& op) {
    int bytes = 0;
    // The gradient fill has its own size query; the plain one answers for a different kernel.
    op.check(ippiFloodFillGetSize_Grad(size(b), &bytes), "ippiFloodFillGetSize_Grad");
    Ipp8u* work = Wtk_ThreadSpecific::current().reserve(0, static_cast<std::size_t>(bytes));
    IppiConnectedComp found;
    op.check(ippiFloodFill_Grad4Con_8u_C1IR(b.src, b.srcStep, size(b), {b.srcRoi.x, b.srcRoi.y}, b.value[0],
                                            b.value[1], b.value[2], &found, work),
             "ippiFloodFill_Grad4Con_8u_C1IR");
    storeComponent(found, component);
  });
}

// Writes signed 16-bit values, because a 3x3 Sobel sum of bytes ranges from -1020 to 1020. The
// offset into dst therefore counts two bytes a pixel, and dstStep must allow for them. The outer
// pixel ring of dst is not written.
bool Wtk_IppFunctionsImpl::filterSobelHoriz(const Wtk_IppImageBlock& b) {
  return Operation("ippiFilterSobelHoriz() error ", CodePart::kPlain).run([&](Operation& op) {
    op.check(ippiFilterSobelHoriz_8u16s_C1R(innerAt<Ipp8u>(b.src, b.srcStep, 1), b.srcStep,
                                            innerAt<Ipp16s>(b.dst, b.dstStep, 2), b.dstStep, inner(b), ippMskSize3x3),
             "ippiFilterSobelHoriz_8u16s_C1R");
  });
}

// Same regions and output format as filterSobelHoriz, with the derivative taken across columns.
bool Wtk_IppFunctionsImpl::filterSobelVert(const Wtk_IppImageBlock& b) {
  return Operation("ippiFilterSobelVert() error ", CodePart::kPlain).run([&](Operation& op) {
    op.check(ippiFilterSobelVert_8u16s_C1R(innerAt<Ipp8u>(b.src, b.srcStep, 1), b.srcStep,
                                           innerAt<Ipp16s>(b.dst, b.dstStep, 2), b.dstStep, inner(b), ippMskSize3x3),
             "ippiFilterSobelVert_8u16s_C1R");
  });
}

// Finds edges in three stages: both Sobel derivatives into scratch, the size query, then the Canny
// kernel with param1 as the low and param2 as the high threshold. Edges are written inside a
// one-pixel border of dst, which keeps its old contents.
bool Wtk_IppFunctionsImpl::canny(const Wtk_IppImageBlock& b) {
  return Operation("ippiCanny() error ", CodePart::kPlain).run([&](Operation& op) {
    const IppiSize roi = inner(b);
    // Must precede the size computation, where a negative width or height would become a huge
    // unsigned number.
    if (roi.width < 1 || roi.height < 1) op.fail("width > 2 && height > 2", ippStsSizeErr);
    Wtk_ThreadSpecific& scratch = Wtk_ThreadSpecific::current();
    // Two bytes for each inner pixel: at 640 by 480 that is 638 * 478 * 2 = 609928 bytes, with a
    // step of 1276.
    const std::size_t derivative = static_cast<std::size_t>(roi.width) * roi.height * 2;
    auto* horizontal = reinterpret_cast<Ipp16s*>(scratch.reserve(2, derivative));
    // The two derivatives and the work area are in use at the same time, so each needs a buffer
    // number of its own.
    auto* vertical = reinterpret_cast<Ipp16s*>(scratch.reserve(3, derivative));
    const int step = 2 * roi.width;
    const Ipp8u* src = innerAt<Ipp8u>(b.src, b.srcStep, 1);
    op.check(ippiFilterSobelHoriz_8u16s_C1R(src, b.srcStep, horizontal, step, roi, ippMskSize3x3),
             "ippiFilterSobelHoriz_8u16s_C1R");
    op.check(ippiFilterSobelVert_8u16s_C1R(src, b.srcStep, vertical, step, roi, ippMskSize3x3),
             "ippiFilterSobelVert_8u16s_C1R");
    int bytes = 0;
    op.check(ippiCannyGetSize(roi, &bytes), "ippiCannyGetSize");
    Ipp8u* work = scratch.reserve(0, static_cast<std::size_t>(bytes));
    // The kernel expects the x derivative first. That is the vertical Sobel result, since vertical
    // edges are changes along x.
    op.check(ippiCanny_16s8u_C1R(vertical, step, horizontal, step, innerAt<Ipp8u>(b.dst, b.dstStep, 1), b.dstStep, roi,
                                 b.param1, b.param2, work),
             "ippiCanny_16s8u_C1R");
  });
}

// Filters into a staging image and copies the whole of it to dst, so dst receives a complete
// picture with a zero border and not just the inner region.
bool Wtk_IppFunctionsImpl::filterLaplace(const Wtk_IppImageBlock& b) {
  return Operation("ippiFilterLaplace() error ", CodePart::kPlain).run([&](Operation& op) {
    // The status of the copy to dst below is not looked at, so dst and the size are tested here.
    if (!b.dst || b.width < 1 || b.height < 1) op.fail("dst && width > 0 && height > 0", ippStsSizeErr);
    const int step = std::max(b.srcStep, b.width);
    // Cleared, because the filter leaves the outer ring of the stage unwritten and that ring is
    // copied along with the rest.
    Ipp8u* stage = Wtk_ThreadSpecific::current().reserve(0, stagingBytes(b, 1), true);
    // The status is kept and not checked at once, since raising here would skip the copy.
    const IppStatus filtered = ippiFilterLaplace_8u_C1R(innerAt<Ipp8u>(b.src, b.srcStep, 1), b.srcStep,
                                                        innerAt<Ipp8u>(stage, step, 1), step, inner(b), ippMskSize3x3);
    // The staged picture reaches dst even when the filter failed: its border is zero.
    ippiCopy_8u_C1R(stage, step, b.dst, b.dstStep, size(b));
    // Raised after the copy, so the caller still gets false for a failed filter.
    op.check(filtered, "ippiFilterLaplace_8u_C1R");
  });
}

// Gives the caller both derivatives as signed 16-bit images, horizontal Sobel in dst and vertical
// in aux. If the second filter fails, dst has already been overwritten.
bool Wtk_IppFunctionsImpl::macroDirectionalGrad(const Wtk_IppImageBlock& b) {
  return Operation("macroDirectionalGrad() error ", CodePart::kPlain).run([&](Operation& op) {
    const Ipp8u* src = innerAt<Ipp8u>(b.src, b.srcStep, 1);
    op.check(ippiFilterSobelHoriz_8u16s_C1R(src, b.srcStep, innerAt<Ipp16s>(b.dst, b.dstStep, 2), b.dstStep, inner(b),
                                            ippMskSize3x3),
             "ippiFilterSobelHoriz_8u16s_C1R");
    op.check(ippiFilterSobelVert_8u16s_C1R(src, b.srcStep, innerAt<Ipp16s>(b.aux, b.auxStep, 2), b.auxStep, inner(b),
                                           ippMskSize3x3),
             "ippiFilterSobelVert_8u16s_C1R");
  });
}

// Averages each 3x3 neighbourhood in place; the anchor {1, 1} is the middle of the mask. Border
// pixels are read but not changed.
bool Wtk_IppFunctionsImpl::filterBox(const Wtk_IppImageBlock& b) {
  return Operation("ippiFilterBox() error ", CodePart::kPlain).run([&](Operation& op) {
    op.check(ippiFilterBox_8u_C1IR(innerAt<Ipp8u>(b.src, b.srcStep, 1), b.srcStep, inner(b), {3, 3}, {1, 1}),
             "ippiFilterBox_8u_C1IR");
  });
}

namespace {
// A 3x3 filter of the inner region staged in buffer 0, then copied back.
template <typename Filter>
void stagedFilter(Operation& op, const Wtk_IppImageBlock& b, const char* primitive, Filter&& filter) {
  const IppiSize roi = inner(b);
  // Besides refusing a missing image, this makes sure that at least one pixel has a full ring of
  // neighbours.
  if (!b.src || roi.width < 1 || roi.height < 1) op.fail("src && width > 2 && height > 2", ippStsSizeErr);
  const int step = std::max(b.srcStep, b.width);
  // No clearing is asked for: the copy back reads just the pixels that the filter has written. The
  // stage starts at the region's first pixel, so it needs no border offset, unlike in
  // filterLaplace.
  Ipp8u* stage = Wtk_ThreadSpecific::current().reserve(0, stagingBytes(b, 1));
  Ipp8u* region = innerAt<Ipp8u>(b.src, b.srcStep, 1);
  // The result cannot go straight into the image, because later pixels would then read neighbours
  // that were already filtered.
  op.check(filter(region, b.srcStep, stage, step, roi), primitive);
  // Skipped when the filter failed, which leaves the image as it was.
  op.check(ippiCopy_8u_C1R(stage, step, region, b.srcStep, roi), "ippiCopy_8u_C1R");
}
}  // namespace

// Replaces each inner pixel by the median of its 3x3 neighbourhood, which removes single specks
// without blurring edges.
bool Wtk_IppFunctionsImpl::filterMedian(const Wtk_IppImageBlock& b) {
  return Operation("ippiFilterMedian() error ", CodePart::kPlain).run([&](Operation& op) {
    stagedFilter(op, b, "ippiFilterMedian_8u_C1R", [](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
      return ippiFilterMedian_8u_C1R(s, ss, d, ds, roi, {3, 3}, {1, 1});
    });
  });
}

// Smooths with a 3x3 Gaussian mask through the same staging as filterMedian.
bool Wtk_IppFunctionsImpl::filterGauss(const Wtk_IppImageBlock& b) {
  return Operation("ippiFilterGauss() error ", CodePart::kPlain).run([&](Operation& op) {
    stagedFilter(op, b, "ippiFilterGauss_8u_C1R", [](const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) {
      return ippiFilterGauss_8u_C1R(s, ss, d, ds, roi, ippMskSize3x3);
    });
  });
}

// The size is that of the source; dst has rows and columns swapped. A source of 640 by 480 needs
// 640 rows of 480 four-byte pixels, so a dstStep of at least 1920.
bool Wtk_IppFunctionsImpl::transpose(const Wtk_IppImageBlock& b) {
  return Operation("ippiTranspose() error ", CodePart::kPlain).run([&](Operation& op) {
    op.check(ippiTranspose_8u_C4R(b.src, b.srcStep, b.dst, b.dstStep, size(b)), "ippiTranspose_8u_C4R");
  });
}

// Flips in place. A mode that is neither vertical nor both means the horizontal axis, which turns
// the picture upside down.
bool Wtk_IppFunctionsImpl::mirror(const Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("ippiMirror() error ", CodePart::kPlain).run([&](Operation& op) {
    const IppiAxis axis = mod == kIppiMod_MirrorVertical ? ippAxsVertical
                          : mod == kIppiMod_MirrorBoth   ? ippAxsBoth
                                                         : ippAxsHorizontal;
    op.check(ippiMirror_8u_C4IR(b.src, b.srcStep, size(b), axis), "ippiMirror_8u_C4IR");
  });
}

// Maps srcRoi onto the quadrangle in quad, with width and height describing the destination image
// and srcWidth and srcHeight the source.
bool Wtk_IppFunctionsImpl::warpAffine(const Wtk_IppImageBlock& b, int interpolation) {
  return Operation("ippiWarpAffine() error ", CodePart::kPlain).run([&](Operation& op) {
    const IppiRect srcRoi{b.srcRoi.x, b.srcRoi.y, b.srcRoi.width, b.srcRoi.height};
    const IppiRect dstRoi{b.dstRoi.x, b.dstRoi.y, b.dstRoi.width, b.dstRoi.height};
    double quad[4][2];
    for (int i = 0; i < 4; ++i) quad[i][0] = b.quad[i].x, quad[i][1] = b.quad[i].y;
    double coeffs[2][3];
    // Derives the 2x3 matrix that carries the corners of srcRoi to the four points. An affine map
    // keeps parallels, so the points have to form a parallelogram.
    op.check(ippiGetAffineTransform(srcRoi, quad, coeffs), "ippiGetAffineTransform");
    // Zeroes the alpha byte of the whole destination before warping, so pixels that the warp does
    // not reach end up transparent. The null test matters because null + 3 would no longer look
    // like null to the kernel.
    op.check(ippiSet_8u_C4CR(0, b.dst ? b.dst + 3 : nullptr, b.dstStep, size(b)), "ippiSet_8u_C4CR");
    op.check(ippiWarpAffine_8u_C4R(b.src, {b.srcWidth, b.srcHeight}, b.srcStep, srcRoi, b.dst, b.dstStep, dstRoi,
                                   coeffs, interpolationOrNearest(interpolation, "warpAffine()")),
             "ippiWarpAffine_8u_C4R");
  });
}

// Lays src over aux using the alpha stored in each pixel and writes the blend to dst.
bool Wtk_IppFunctionsImpl::alphaComp(const Wtk_IppImageBlock& b) {
  return Operation("ippiAlphaComp() error ", CodePart::kPlain).run([&](Operation& op) {
    op.check(ippiAlphaComp_8u_AC4R(b.src, b.srcStep, b.aux, b.auxStep, b.dst, b.dstStep, size(b), ippAlphaOver),
             "ippiAlphaComp_8u_AC4R");
  });
}

// As alphaComp, but with one constant alpha for each image: value[0] for src and value[1] for aux,
// where 255 is opaque. An unsupported mode raises here and gives false, unlike in copy or add.
bool Wtk_IppFunctionsImpl::alphaCompC(const Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("ippiAlphaCompC() error ", CodePart::kPlain).run([&](Operation& op) {
    if (mod == kIppiMod_C1)
      op.check(ippiAlphaCompC_8u_C1R(b.src, b.srcStep, b.value[0], b.aux, b.auxStep, b.value[1], b.dst, b.dstStep,
                                     size(b), ippAlphaOver),
               "ippiAlphaCompC_8u_C1R");
    else if (mod == kIppiMod_C3)
      op.check(ippiAlphaCompC_8u_C3R(b.src, b.srcStep, b.value[0], b.aux, b.auxStep, b.value[1], b.dst, b.dstStep,
                                     size(b), ippAlphaOver),
               "ippiAlphaCompC_8u_C3R");
    else
      op.fail("0 && \"unsupported IppiMod\"", ippStsNotSupportedModeErr);
  });
}

// Splits packed 4:2:2 pixels into three planes. It runs outside Operation, so a failure returns
// false without a log line. The size is taken from srcRoi, not from width and height, and the
// offsets of srcRoi are not applied.
bool Wtk_IppFunctionsImpl::yuv422ToPlanar(const Wtk_IppImageBlock& b) {
  Ipp8u* const planes[3] = {b.planes[0], b.planes[1], b.planes[2]};
  const int steps[3] = {b.planeSteps[0], b.planeSteps[1], b.planeSteps[2]};
  return ippiYCbCr422_8u_C2P3R(b.src, b.srcStep, planes, steps, {b.srcRoi.width, b.srcRoi.height}) == ippStsNoErr;
}

// The result goes into value[0] of the caller's block, which is why the block is not const. The
// area searched is srcWidth by srcHeight. Modes other than kIppiMod_C1 return true with value[0]
// unchanged.
bool Wtk_IppFunctionsImpl::min(Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("ippiMin() error ", CodePart::kPlain).run([&](Operation& op) {
    if (mod == kIppiMod_C1)
      op.check(ippiMin_8u_C1R(b.src, b.srcStep, {b.srcWidth, b.srcHeight}, &b.value[0]),
               "ippiMin_8u_C1R");
  });
}

// Uses the same slot as min, so a caller wanting both from one block must read the first result
// before asking for the second.
bool Wtk_IppFunctionsImpl::max(Wtk_IppImageBlock& b, IppiMod mod) {
  return Operation("ippiMax() error ", CodePart::kPlain).run([&](Operation& op) {
    if (mod == kIppiMod_C1)
      op.check(ippiMax_8u_C1R(b.src, b.srcStep, {b.srcWidth, b.srcHeight}, &b.value[0]),
               "ippiMax_8u_C1R");
  });
}

}  // namespace ks
