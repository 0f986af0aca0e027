// The picture size of a key frame read from its coded headers without
// decoding it: an H.264 sequence parameter set or an MPEG-4 Visual video
// object layer header. The bytes come from the network: no probe reads
// past its window or the buffer, and every failure is a false result.
// Pure functions apart from INFO lines; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ks {

// Appends the bytes with every H.264 emulation-prevention byte (the 03 of
// 00 00 03) removed; the last three bytes are copied as they are.
void removeEmulationPrevention(std::string& out, const std::uint8_t* data, std::size_t length);

// From a sample that begins with a start code and a sequence parameter set:
// whole macroblocks, and the map-unit height (half the frame of field-coded
// streams).
bool probeH264SpsSize(const std::uint8_t* data, std::size_t length, std::int32_t* width, std::int32_t* height);

// From the first video object layer header among the first 256 bytes of a
// sample of at least 64 bytes. Null outputs are skipped.
bool probeMpeg4VolSize(const std::uint8_t* data, std::size_t length, std::int32_t* width, std::int32_t* height);

}  // namespace ks
