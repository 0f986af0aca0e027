#include <gtest/gtest.h>

#include <cstdint>

#include "mediaplayer/common/Limits.h"

namespace ks {
namespace {

// Every decoder checks the sizes a stream header announces here, so the
// check must hold for sizes whose product does not fit 64 bits either.
TEST(PictureLimits, OnlySizesOfAtLeastOnePixelUpToTheCapPass) {
  struct Case {
    std::int64_t w, h;
    bool ok;
  };
  const std::int64_t big = std::int64_t{1} << 33;
  for (const Case& c : {Case{1, 1, true}, Case{8192, 8192, true}, Case{65536, 1024, true}, Case{8192, 8193, false},
                        Case{0, 480, false}, Case{640, 0, false}, Case{-640, -480, false}, Case{big, big, false},
                        Case{std::int64_t{1} << 32, std::int64_t{1} << 32, false}}) {
    EXPECT_EQ(c.ok, pictureWithinLimits(c.w, c.h)) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace ks
