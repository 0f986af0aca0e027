/*
 * Builds small H.264 and MPEG-4 headers bit by bit and checks the sizes the probes read from them.
 * BitWriter packs the fields, spsNal and volSample lay them out in stream order from a few
 * parameters, and tables of cases vary one parameter at a time. The field order in these builders
 * has to match the standards exactly, since one missing bit shifts everything after it. Real
 * fixtures and truncated headers round off the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediafoundation/probes/PictureSizeProbes.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "testsupport/LogCapture.h"

namespace ks {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes fields most significant bit first, as the probes read them.
struct BitWriter {
  Bytes out;
  // 8 means the last byte is full, so the first bit written appends a byte and an empty writer
  // never touches out.back().
  int used = 8;
  void bits(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      // Bit i of the value lands at position 7 - used, so the first bit written becomes the top
      // bit of the byte. New bytes start as zero, which leaves unused low bits clear.
      out.back() |= static_cast<std::uint8_t>(((v >> i) & 1) << (7 - used));
      ++used;
    }
  }
  // Unsigned Exp-Golomb: as many zeros as v + 1 has bits after its leading one, then v + 1 itself.
  // For 3 that is x = 4, n = 2 and the bits 00100; for 0 it is a single 1.
  void ue(std::uint32_t v) {
    const std::uint32_t x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    bits(0, n);
    bits(x, n + 1);
  }
  // Signed values interleave as 1, -1, 2, -2 to 1, 2, 3, 4, so -8 is written as ue(16).
  void se(std::int32_t v) { ue(v > 0 ? 2 * v - 1 : -2 * v); }
};

struct Sps {
  std::uint32_t profile = 77;
  bool scalingMatrix = false;
  std::uint32_t pocType = 0;
  // Both are stored minus one, in macroblocks of 16: (119 + 1) * 16 = 1920 and (67 + 1) * 16 =
  // 1088.
  std::uint32_t mbsWide = 119, mapUnitsHigh = 67;
};

Bytes spsNal(const Sps& p, const Bytes& startCode = {0, 0, 0, 1}) {
  BitWriter w;
  w.bits(0x67, 8);
  w.bits(p.profile, 8);
  w.bits(0, 8);
  w.bits(40, 8);
  w.ue(0);
  // These fields exist in the high profile only; writing them for 77 or 66 would shift the size
  // fields.
  if (p.profile == 100) {
    w.ue(1);     // 4:2:0
    w.ue(0);
    w.ue(0);
    w.bits(0, 1);
    w.bits(p.scalingMatrix, 1);
    if (p.scalingMatrix) {
      for (int i = 0; i < 8; ++i) {
        w.bits(i % 2, 1);  // every other list present, deltas that end it early
        if (i % 2) {
          // A delta of -8 takes the starting scale of 8 to 0, which ends the list, so each list
          // present holds just one delta.
          w.se(-8);
        }
      }
    }
  }
  w.ue(0);
  w.ue(p.pocType);
  if (p.pocType == 0) w.ue(2);
  // Order type 1 carries a flag, two offsets and a counted list of deltas; type 2 adds no fields
  // at all.
  if (p.pocType == 1) {
    w.bits(0, 1);
    w.se(-2);
    w.se(1);
    w.ue(3);
    for (int i = 0; i < 3; ++i) w.se(i);
  }
  w.ue(1);
  w.bits(0, 1);
  w.ue(p.mbsWide);
  w.ue(p.mapUnitsHigh);
  // With 1 here a map unit is one macroblock row; 0 would make the height count double.
  w.bits(1, 1);  // frame_mbs_only_flag
  w.bits(1, 1);  // trailing bit
  Bytes nal = startCode;
  nal.insert(nal.end(), w.out.begin(), w.out.end());
  return nal;
}

struct Vol {
  bool vbv = false;
  int shape = 0;
  bool fixedRate = false;
  int width = 720, height = 576;
  bool widthMarker = true;
};

// Puts offset bytes of 0xAA, which cannot form a start code, before the header and pads with zeros
// up to total.
Bytes volSample(const Vol& v, std::size_t offset = 0, std::size_t total = 100) {
  BitWriter w;
  w.bits(0x000001B0, 32);  // visual object sequence, not a layer
  w.bits(0xF5, 8);
  w.bits(0x00000120, 32);
  w.bits(0, 1);
  w.bits(1, 8);
  w.bits(1, 1);
  w.bits(2, 4);
  w.bits(1, 3);
  w.bits(1, 4);  // square pixels
  w.bits(1, 1);  // vol_control_parameters
  w.bits(1, 2);
  w.bits(1, 1);
  w.bits(v.vbv, 1);
  if (v.vbv) {
    // 79 bits in all. The only zero is the top bit of each 16-bit write, so every marker bit
    // inside the block is a one.
    for (int i = 0; i < 4; ++i) w.bits(0x7FFF, 16);
    w.bits(0x7FFF, 15);
  }
  w.bits(static_cast<std::uint32_t>(v.shape), 2);
  w.bits(1, 1);
  w.bits(25, 16);
  w.bits(1, 1);
  w.bits(v.fixedRate, 1);
  // The increment's width follows from the resolution of 25 above: values below 25 need 5 bits.
  if (v.fixedRate) w.bits(1, 5);
  w.bits(v.widthMarker, 1);
  w.bits(static_cast<std::uint32_t>(v.width), 13);
  w.bits(1, 1);
  w.bits(static_cast<std::uint32_t>(v.height), 13);
  w.bits(1, 1);
  Bytes out(offset, 0xAA);
  out.insert(out.end(), w.out.begin(), w.out.end());
  // Taking the larger size means a small total never cuts the header.
  out.resize(std::max(total, out.size()), 0);
  return out;
}

TEST(PictureSizeProbes, EmulationPreventionBytesGoExceptInTheLastThree) {
  const struct {
    // The 3 is dropped only when a byte follows the 0 0 3: {0, 0, 3, 1} loses it, {0, 0, 3} keeps
    // it.
    Bytes in, out;
  } cases[] = {
      {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
      {{5, 0, 0, 3}, {5, 0, 0, 3}},
      {{0, 0, 3, 1}, {0, 0, 1}},
      {{0, 0, 3}, {0, 0, 3}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // The leading x shows that the function appends and leaves existing content alone.
    std::string out = "x";
    removeEmulationPrevention(out, c.in.data(), c.in.size());
    EXPECT_EQ(std::string("x") + std::string(c.out.begin(), c.out.end()), out);
  }
}

TEST(PictureSizeProbes, SequenceParameterSetsGiveWholeMacroblocks) {
  const struct {
    const char* what;
    Bytes nal;
    bool ok;
    int w, h;
  } cases[] = {
      {"1080p main", spsNal({}), true, 1920, 1088},
      {"three-byte start code", spsNal({}, {0, 0, 1}), true, 1920, 1088},
      {"high without matrix", spsNal({100, false}), true, 1920, 1088},
      {"high with scaling lists", spsNal({100, true}), true, 1920, 1088},
      {"order type 1", spsNal({77, false, 1, 21, 17}), true, 352, 288},
      {"order type 2", spsNal({66, false, 2, 43, 35}), true, 704, 576},
      {"a picture parameter set", {0, 0, 1, 0x68, 0xCE, 0x38, 0x80}, false, 0, 0},
      {"no start code", {1, 0, 0, 1, 0x67, 77}, false, 0, 0},
      {"four bytes", {0, 0, 1, 0x67}, false, 0, 0},
  };
  for (const auto& c : cases) {
    // Failing rows expect 0 by 0, so these also show that a failed probe leaves the sizes
    // untouched.
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(c.ok, probeH264SpsSize(c.nal.data(), c.nal.size(), &w, &h)) << c.what;
    EXPECT_EQ(c.w, w) << c.what;
    EXPECT_EQ(c.h, h) << c.what;
  }
}

TEST(PictureSizeProbes, VideoObjectLayersGiveTheirSizeWithinTheWindow) {
  test::LogCapture log;
  const struct {
    const char* what;
    Bytes sample;
    bool ok;
    // Null means the log is not checked for that row, not that nothing was logged.
    const char* info;
  } cases[] = {
      {"plain", volSample({}), true, nullptr},
      {"with VBV parameters", volSample({true}), true, nullptr},
      {"with a fixed rate", volSample({false, 0, true}), true, nullptr},
      {"64 bytes", volSample({}, 0, 64), true, nullptr},
      {"63 bytes", Bytes(63, 0), false, "maxchkbytes(63 should not less than 64"},
      {"not rectangular", volSample({false, 1}), false, "unsupported MPEG4 extension: non rectangular VOL"},
      {"marker missing", volSample({false, 0, false, 720, 576, false}), false, "missing marker bit"},
      {"starts at 188", volSample({}, 188, 1000), true, nullptr},
      {"starts at 250", volSample({}, 250, 1000), false, nullptr},
  };
  for (const auto& c : cases) {
    log.clear();
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(c.ok, probeMpeg4VolSize(c.sample.data(), c.sample.size(), &w, &h)) << c.what;
    if (c.ok) {
      EXPECT_EQ(std::make_pair(720, 576), std::make_pair(w, h)) << c.what;
    }
    if (c.info) {
      EXPECT_TRUE(log.contains(log4cplus::INFO_LOG_LEVEL, c.info)) << c.what;
    }
  }
  // Callers may pass null for the sizes when they only want to know whether a header is there.
  const Bytes v = volSample({});
  EXPECT_TRUE(probeMpeg4VolSize(v.data(), v.size(), nullptr, nullptr));
}

// The key frames of the fixtures, and a JPEG's frame header.
TEST(PictureSizeProbes, TheFixturesKeyFramesProbeAsTheirPictures) {
  std::int32_t w = 0, h = 0;
  test::Fixture h264("h264.zur");
  const auto& k = h264.samples.front()->body;
  EXPECT_TRUE(probeH264SpsSize(test::bodyBytesOf(*h264.samples.front()), k.size(), &w, &h));
  EXPECT_EQ(std::make_pair(320, 240), std::make_pair(w, h));

  test::Fixture mpeg4("mpeg4.zur");
  // Cleared because the H.264 picture has the same size, and stale values would pass.
  w = h = 0;
  EXPECT_TRUE(probeMpeg4VolSize(test::bodyBytesOf(*mpeg4.samples.front()), mpeg4.samples.front()->body.size(), &w, &h));
  EXPECT_EQ(std::make_pair(320, 240), std::make_pair(w, h));

  test::Fixture mjpeg("mjpeg.zur");
  ijl::JPEG_CORE_PROPERTIES jpeg;
  ijl::ijlInit(&jpeg);
  jpeg.JPGBytes = const_cast<std::uint8_t*>(test::bodyBytesOf(*mjpeg.samples.front()));
  jpeg.JPGSizeBytes = static_cast<std::uint32_t>(mjpeg.samples.front()->body.size());
  EXPECT_EQ(ijl::IJL_OK, ijl::ijlRead(&jpeg, ijl::IJL_JBUFF_READPARAMS));
  EXPECT_EQ(std::make_pair(320, 240), std::make_pair(jpeg.JPGWidth, jpeg.JPGHeight));
}

// Every cut of a header either probes or fails; the sanitizer reports any
// read past the cut.
TEST(PictureSizeProbes, TruncatedHeadersFailWithoutReadingPastThem) {
  const Bytes sps = spsNal({100, true});
  const Bytes vol = volSample({true}, 0, 64);
  for (std::size_t n = 0; n < sps.size(); ++n) {
    Bytes cut(sps.begin(), sps.begin() + static_cast<long>(n));
    std::int32_t w = 0, h = 0;
    const bool probed = probeH264SpsSize(cut.data(), cut.size(), &w, &h);
    // Below 5 bytes the probe must refuse. Longer cuts may succeed once the size fields are
    // complete, so nothing is demanded of them.
    EXPECT_TRUE(n >= 5 || !probed) << n;
  }
  for (std::size_t n = 0; n < vol.size(); ++n) {
    Bytes cut(vol.begin(), vol.begin() + static_cast<long>(n));
    // The sample is exactly 64 bytes, the least the probe accepts, so each cut is too short.
    EXPECT_FALSE(probeMpeg4VolSize(cut.data(), cut.size(), nullptr, nullptr)) << n;
  }
}

}  // namespace
}  // namespace ks
