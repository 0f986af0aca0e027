// Integrity digests of media samples: MD5 over a key shared with the
// recorder, the sample's time as decimal text and its payload, as 32
// lower-case hexadecimal digits. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kscore/settings/Settings.h"

namespace ks {

class MediaSampleRec;

namespace settings {
// The key the recorder signs samples with: a 36-character GUID text.
inline constexpr Setting kDigestKey{"DigestKey", "ZUR_DIGEST_KEY"};
}  // namespace settings

// The configured key, read once per process; empty when no source has it.
const std::string& digestKey();

std::string sampleDigest(std::string_view key, std::int64_t time, const std::uint8_t* body, std::size_t size);

// Verify (the decoders' mode): false and nothing changed when the sample has
// no WM child; otherwise the WM's Result becomes "OK" or "Invalid" and the
// result tells which. Create: a new WM (Version 1, Hash the digest)
// replaces any earlier one; true.
bool watermarkSample(MediaSampleRec& sample, bool verify);

}  // namespace ks
