/*
 * Compresses small generated pictures to JPEG in memory and reads them back through ijlInit,
 * ijlWrite and ijlRead. The helper encode produces the JPEG bytes, and Reader keeps one property
 * struct for header reads and picture reads alike. JPEG loses detail, so decoded pixels are judged
 * by psnr or by a tolerance, never for equality. The remaining tests cover scaled reads, damaged
 * input and an output buffer that is too small.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/jpeg/Ijl.h"

namespace ks::ijl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A smooth colour picture (B, G, R) that compresses well.
Bytes gradient(int w, int h, int channels) {
  // Each channel has its own slope, so swapped channels would show: the pixel at 2,1 holds 5, 6,
  // 7.
  Bytes p(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        p[(y * w + x) * channels + c] = static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c)) % 256);
  return p;
}

// Compresses a tightly packed picture. Failures are reported with EXPECT because ASSERT cannot be
// used in a function that returns a value.
Bytes encode(const Bytes& pic, int w, int h, int channels, int subsampling, int quality = 90) {
  JPEG_CORE_PROPERTIES p;
  EXPECT_EQ(IJL_OK, ijlInit(&p));
  p.DIBBytes = const_cast<std::uint8_t*>(pic.data());
  p.DIBWidth = w;
  p.DIBHeight = h;
  p.DIBChannels = channels;
  p.DIBColor = channels == 1 ? IJL_G : IJL_BGR;
  p.JPGSubsampling = subsampling;
  p.jquality = quality;
  // The spare room matters for tiny pictures, whose JPEG headers and tables can outweigh their
  // pixels.
  Bytes out(pic.size() + 4096);
  p.JPGBytes = out.data();
  p.JPGSizeBytes = static_cast<std::uint32_t>(out.size());
  EXPECT_EQ(IJL_OK, ijlWrite(&p, IJL_JBUFF_WRITEWHOLEIMAGE));
  // JPGSizeBytes is the capacity going into the write and the number of bytes used coming out.
  out.resize(p.JPGSizeBytes);
  return out;
}

// The struct holds raw pointers into the caller's buffers, so both methods set them anew on each
// call, and the same Reader can move from one JPEG to the next.
struct Reader {
  JPEG_CORE_PROPERTIES p;
  Reader() { EXPECT_EQ(IJL_OK, ijlInit(&p)); }
  int params(Bytes& jpg) {
    p.JPGBytes = jpg.data();
    p.JPGSizeBytes = static_cast<std::uint32_t>(jpg.size());
    return ijlRead(&p, IJL_JBUFF_READPARAMS);
  }
  // w and h are the size of the output, already scaled down for the reduced modes; pad is the
  // number of bytes skipped after each row of 3 * w.
  int read(Bytes& jpg, int mode, Bytes& dib, int w, int h, int pad = 0) {
    p.JPGBytes = jpg.data();
    p.JPGSizeBytes = static_cast<std::uint32_t>(jpg.size());
    p.DIBBytes = dib.data();
    p.DIBWidth = w;
    p.DIBHeight = h;
    p.DIBPadBytes = pad;
    p.DIBChannels = 3;
    p.DIBColor = IJL_BGR;
    return ijlRead(&p, mode);
  }
};

// Peak signal-to-noise ratio in decibels; higher is closer. If every byte is off by one, the
// result is about 48.1. Equal pictures give 99, which avoids dividing by zero. b must be at least
// as long as a.
double psnr(const Bytes& a, const Bytes& b) {
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

TEST(IjlTest, ReportsSizeAndSubsamplingFromTheHeader) {
  struct Case {
    int channels, subsampling;
    int wantColor, wantSubsampling;
  };
  for (const Case& c : {Case{3, IJL_411, IJL_YCBCR, IJL_411}, Case{3, IJL_422, IJL_YCBCR, IJL_422},
                        Case{3, IJL_NONE, IJL_YCBCR, IJL_NONE}, Case{1, IJL_NONE, IJL_G, IJL_NONE}}) {
    Bytes jpg = encode(gradient(64, 48, c.channels), 64, 48, c.channels, c.subsampling);
    Reader r;
    ASSERT_EQ(IJL_OK, r.params(jpg));
    EXPECT_EQ(64, r.p.JPGWidth);
    EXPECT_EQ(48, r.p.JPGHeight);
    EXPECT_EQ(c.wantColor, r.p.JPGColor);
    EXPECT_EQ(c.wantSubsampling, r.p.JPGSubsampling);
  }
}

TEST(IjlTest, DecodesWholePicturesCloseToTheOriginalIntoPaddedRows) {
  const Bytes pic = gradient(63, 40, 3);
  Bytes jpg = encode(pic, 63, 40, 3, IJL_NONE, 95);
  Reader r;
  const int pad = 3;
  // The 0xEE filling makes any write into the three padding bytes visible. The rows are then
  // packed without padding so that psnr compares matching bytes.
  Bytes dib(static_cast<std::size_t>(63 * 3 + pad) * 40, 0xEE);
  ASSERT_EQ(IJL_OK, r.read(jpg, IJL_JBUFF_READWHOLEIMAGE, dib, 63, 40, pad));
  Bytes packed;
  for (int y = 0; y < 40; ++y) {
    const auto* row = &dib[y * (63 * 3 + pad)];
    packed.insert(packed.end(), row, row + 63 * 3);
    for (int i = 0; i < pad; ++i) ASSERT_EQ(0xEE, row[63 * 3 + i]) << "padding of row " << y;
  }
  // 35 dB allows a root mean square error of about 4.5 levels.
  EXPECT_GT(psnr(pic, packed), 35.0);
}

// libjpeg rounds scaled sizes up; reads are cropped to the rounded-down
// size the callers allocate for, so nothing is written past the picture.
TEST(IjlTest, ScaledReadsAreCroppedToTheRoundedDownSize) {
  const int w = 203, h = 157;
  Bytes jpg = encode(gradient(w, h, 3), w, h, 3, IJL_411);
  for (int mode : {IJL_JBUFF_READONEHALF, IJL_JBUFF_READONEQUARTER, IJL_JBUFF_READONEEIGHTH}) {
    const int k = ijlScaleOf(mode);
    Reader r;
    // At one half, 203 by 157 is read as 101 by 78, where libjpeg produces 102 by 79. The refused
    // width of 103 lies beyond even the rounded-up one, as it does for the other two scales.
    Bytes dib(static_cast<std::size_t>(w / k) * 3 * (h / k));
    EXPECT_EQ(IJL_OK, r.read(jpg, mode, dib, w / k, h / k)) << "1/" << k;
    Bytes tooBig(static_cast<std::size_t>(w / k + 2) * 3 * (h / k));
    EXPECT_EQ(IJL_INVALID_JPEG_PROPERTIES, r.read(jpg, mode, tooBig, w / k + 2, h / k)) << "1/" << k;
  }
}

TEST(IjlTest, GreyPicturesBecomeGreyBgr) {
  Bytes jpg = encode(Bytes(32 * 16, 77), 32, 16, 1, IJL_NONE);
  Reader r;
  Bytes dib(32 * 3 * 16);
  ASSERT_EQ(IJL_OK, r.read(jpg, IJL_JBUFF_READWHOLEIMAGE, dib, 32, 16));
  for (std::size_t i = 0; i < dib.size(); ++i) ASSERT_NEAR(77, dib[i], 1) << i;
}

TEST(IjlTest, DamagedDataGivesErrorsAndTheStateStaysUsable) {
  Bytes good = encode(gradient(256, 256, 3), 256, 256, 3, IJL_411);
  // One Reader goes through every failure, so the good read near the end shows that no error
  // leaves the struct unusable.
  Reader r;
  Bytes dib(256 * 3 * 256);
  Bytes notJpeg{'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(IJL_ERR_NOT_JPEG, r.params(notJpeg));
  Bytes headerCut(good.begin(), good.begin() + 40);
  EXPECT_LT(r.params(headerCut), 0);
  // Half the file still holds a whole header, so the parameters can be read and only the picture
  // read runs out of data.
  Bytes dataCut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  ASSERT_EQ(IJL_OK, r.params(dataCut));
  EXPECT_EQ(IJL_ERROR_EOF, r.read(dataCut, IJL_JBUFF_READWHOLEIMAGE, dib, 256, 256));
  Bytes empty;
  EXPECT_EQ(IJL_ERROR_EOF, r.params(empty));
  EXPECT_EQ(IJL_OK, r.read(good, IJL_JBUFF_READWHOLEIMAGE, dib, 256, 256));
  JPEG_CORE_PROPERTIES uninitialised;
  EXPECT_EQ(IJL_NOT_INITIALIZED, ijlRead(&uninitialised, IJL_JBUFF_READPARAMS));
}

TEST(IjlTest, WriteFailsWhenTheOutputBufferIsTooSmall) {
  Bytes pic = gradient(64, 64, 3);
  JPEG_CORE_PROPERTIES p;
  ASSERT_EQ(IJL_OK, ijlInit(&p));
  // Channels, colour order, subsampling and quality stay as ijlInit left them.
  p.DIBBytes = pic.data();
  p.DIBWidth = 64;
  p.DIBHeight = 64;
  Bytes out(100);
  p.JPGBytes = out.data();
  p.JPGSizeBytes = 100;
  EXPECT_EQ(IJL_BUFFER_TOO_SMALL, ijlWrite(&p, IJL_JBUFF_WRITEWHOLEIMAGE));
  // A failed write leaves the capacity as it was and does not report a partial size.
  EXPECT_EQ(100u, p.JPGSizeBytes);
}

}  // namespace
}  // namespace ks::ijl
