/*
 * Hashes a key, a sample's time and its payload into one hex text, then either stores that text in
 * the sample's WM child or compares it with the one already there. Both modes of watermarkSample
 * go through the same sampleDigest call, so writer and checker hash the same byte sequence.
 */
#include "mediaplayer/digest/SampleDigest.h"

#include <charconv>

#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "platform/crypto/Crypto.h"

namespace ks {

const std::string& digestKey() {
  static const std::string key = [] {
    std::string k = Settings::value(settings::kDigestKey).value_or("");
    if (k.empty()) {
      // Logged once per process, because the initialiser of the static runs once.
      LOG4CPLUS_WARN(mediaPlayerLogger(), "setting " << settings::kDigestKey.name
                                                      << " is not set: every sample digest is Invalid");
    }
    return k;
  }();
  return key;
}

std::string sampleDigest(std::string_view key, std::int64_t time, const std::uint8_t* body, std::size_t size) {
  crypto::Hash md5(crypto::HashAlgorithm::Md5);
  md5.update(key.data(), key.size());
  char digits[24];
  // No terminator is written, so the length comes from `end`. The longest 64-bit value,
  // -9223372036854775808, takes 20 characters and fits the 24.
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, time);
  md5.update(digits, static_cast<std::size_t>(end - digits));
  if (size) md5.update(body, size);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (std::uint8_t b : md5.value()) {
    // High half first: the byte 0xA7 becomes "a7".
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

bool watermarkSample(MediaSampleRec& sample, bool verify) {
  if (verify && !sample.WM) return false;
  const std::string& key = digestKey();
  const std::string digest = sampleDigest(key, sample.T, bodyBytes(sample.body), bodySize(sample.body));
  if (!verify) {
    auto wm = newMR_WatermarkRec();
    wm->Version = 1;
    wm->Hash = digest;
    sample.WM.reset(std::move(wm));
    return true;
  }
  // Without a key no digest can be trusted.
  const bool ok = !key.empty() && sample.WM->Hash == digest;
  sample.WM->Result = ok ? "OK" : "Invalid";
  return ok;
}

}  // namespace ks
