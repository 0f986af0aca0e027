// What every audio decoder hands its callback: the "PCM" format record of
// 16-bit interleaved samples, and one reused sample whose body is the block.
#pragma once

#include <cstdint>
#include <memory>

namespace ks {

class WaveFormatExRec;

// Format "PCM", 16 bits, the block alignment and byte rate that follow.
std::unique_ptr<WaveFormatExRec> newPcmFormat(std::int32_t channels, std::int32_t samplesPerSec);

}  // namespace ks
