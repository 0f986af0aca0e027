/*
 * Pins the sample digest to the MD5 of key, decimal time and body bytes, then checks
 * watermarkSample, whose second argument chooses between verifying a sample's WM (true) and
 * creating it (false).
 */
#include <gtest/gtest.h>

#include "mediaplayer/digest/SampleDigest.h"
#include "mediaplayer/tests/DecoderTestSupport.h"
#include "platform/crypto/Crypto.h"

namespace ks {
namespace {

std::string md5Of(const std::string& text) {
  return test::md5Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(SampleDigest, IsMd5OfKeyDecimalTimeAndBody) {
  const std::string key = "00000000-1111-2222-3333-444444444444";
  const auto* b = reinterpret_cast<const std::uint8_t*>("abc");
  // A null body of length 0 adds nothing, so only the key and "0" are hashed.
  EXPECT_EQ(md5Of(key + "0"), sampleDigest(key, 0, nullptr, 0));
  EXPECT_EQ(md5Of(key + "-42abc"), sampleDigest(key, -42, b, 3));
  // The time must be printed at full 64-bit width; cut to 32 bits, INT64_MAX would become -1.
  EXPECT_EQ(md5Of(key + "9223372036854775807abc"), sampleDigest(key, INT64_MAX, b, 3));
  EXPECT_NE(sampleDigest(key, 1, b, 3), sampleDigest(key, 2, b, 3));
}

TEST(SampleDigest, TheKeyIsTheSettingsGuid) {
  ASSERT_EQ(36u, digestKey().size()) << "settings.ini beside the test program holds DigestKey";
}

TEST(SampleDigest, VerifySetsResultAndCreateSigns) {
  auto s = test::sample(0, 1234, "picture");
  EXPECT_FALSE(watermarkSample(*s, true)) << "no WM: nothing to verify";
  EXPECT_FALSE(s->WM);

  EXPECT_TRUE(watermarkSample(*s, false));
  ASSERT_TRUE(s->WM);
  EXPECT_EQ(1, s->WM->Version);
  const std::string good = s->WM->Hash;
  EXPECT_EQ(sampleDigest(digestKey(), 1234, test::bodyBytesOf(*s), s->body.size()), good);

  struct Case {
    const char* name;
    std::string hash;
    std::string body;
    std::int32_t version;
    bool ok;
  };
  std::string upper = good;
  // Only the hex letters a to f change, so this case shows that the hash comparison is
  // case-sensitive.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const Case cases[] = {
      {"correct", good, "picture", 1, true},
      {"other version", good, "picture", 7, true},
      {"one byte changed", good, "pictur3", 1, false},
      {"upper case", upper, "picture", 1, false},
      {"short", good.substr(1), "picture", 1, false},
  };
  // One sample serves all cases at time 1234, so each pass must reset body, Hash and Version
  // before verifying. Version 7 still passes because the digest doesn't cover it.
  for (const Case& c : cases) {
    s->body.assign(c.body);
    s->WM->Hash = c.hash;
    s->WM->Version = c.version;
    EXPECT_EQ(c.ok, watermarkSample(*s, true)) << c.name;
    EXPECT_EQ(c.ok ? "OK" : "Invalid", s->WM->Result) << c.name;
  }
}

}  // namespace
}  // namespace ks
