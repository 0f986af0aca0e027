#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nvrshared/H264BitReader.h"

namespace ks {
namespace {

// Runs "bN" (readBits), "ue", "se" and "sN" (skipBits) in order; skips give no value.
std::vector<std::int64_t> run(const std::vector<std::uint8_t>& bytes, const std::vector<std::string>& ops) {
  // A buffer of exactly the input's size, so a read past it is caught.
  std::vector<std::uint8_t> exact(bytes);
  H264BitReader r(exact.empty() ? nullptr : exact.data(), exact.size());
  std::vector<std::int64_t> out;
  for (const std::string& op : ops) {
    if (op == "ue")
      out.push_back(r.readUE());
    else if (op == "se")
      out.push_back(r.readSE());
    else if (op[0] == 'b')
      out.push_back(r.readBits(std::stoi(op.substr(1))));
    else
      r.skipBits(std::stoull(op.substr(1)));
  }
  return out;
}

TEST(H264BitReader, ReadsFieldsAndExpGolombCodesMostSignificantBitFirst) {
  const struct {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> ops;
    std::vector<std::int64_t> values;
  } cases[] = {
      {{0xA5}, {"b1", "b3", "b4"}, {1, 2, 5}},
      {{0x12, 0x34}, {"b4", "b8", "b4"}, {1, 0x23, 4}},
      {{0x12, 0x34, 0x56, 0x78, 0x9A}, {"b4", "b32"}, {1, 0x23456789}},
      {{0xFF}, {"b0", "b16"}, {0, 0xFF00}},
      {{0x80}, {"ue"}, {0}},
      {{0x40}, {"ue"}, {1}},
      {{0x60}, {"ue"}, {2}},
      {{0x20}, {"ue"}, {3}},
      {{0x40}, {"se"}, {1}},
      {{0x60}, {"se"}, {-1}},
      {{0x20}, {"se"}, {2}},
      {{0x28}, {"se"}, {-2}},
      {{}, {"b8", "ue", "se"}, {0, 0, 0}},
      {{0xA5}, {"s3", "b5"}, {5}},
      {{0xA5, 0x3C}, {"s8", "b8"}, {0x3C}},
      // Past the end everything reads as zero bits, whatever was skipped.
      {{0xA5}, {"s9", "b8", "ue"}, {0, 0}},
      {{0xA5}, {"s18446744073709551615", "b8"}, {0}},
      {{0xA5}, {"b40"}, {0xA5000000}},
      // Codes too long for 32 bits saturate.
      {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"ue"}, {0xFFFFFFFF}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0x80}, {"ue"}, {0xFFFFFFFF}},
      {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {"se"}, {std::numeric_limits<std::int32_t>::max()}},
      // A code cut by the end: the zeros up to the end count, the value bits are missing.
      {{0x00}, {"ue"}, {127}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.bytes, c.ops), c.values) << ::testing::PrintToString(c.ops);
  }
}

// A sequence parameter set cut after every byte: parsing what is there never
// reads outside the buffer and ends with zero bits.
TEST(H264BitReader, AHeaderCutAnywhereReadsOnlyWhatIsThere) {
  const std::vector<std::uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5,
                                         0xC0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00};
  const std::vector<std::string> parse = {"b8", "b8", "b8", "b8", "ue", "ue", "ue", "ue", "ue",
                                          "b1", "ue", "ue", "b1", "b1", "b1", "b1", "ue", "se"};
  const std::vector<std::int64_t> whole = run(sps, parse);
  EXPECT_EQ(whole[1], 0x42) << "profile";
  EXPECT_EQ(whole[3], 0x1E) << "level";
  for (std::size_t cut = 0; cut < sps.size(); ++cut) {
    const std::vector<std::int64_t> part = run(std::vector<std::uint8_t>(sps.begin(), sps.begin() + cut), parse);
    ASSERT_EQ(part.size(), whole.size());
    if (cut >= 4) {
      EXPECT_EQ(part[3], whole[3]) << "fields before the cut keep their values";
    }
  }
}

}  // namespace
}  // namespace ks
