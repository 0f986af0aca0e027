/*
 * Turns a decoded libavutil frame of 8-, 16- or 32-bit integer, float or double samples into
 * interleaved 16-bit PCM. toInterleavedS16() sizes the output and picks the sample type, convert()
 * walks the channels, and a toS16() specialisation scales each value. Packed 16-bit input skips
 * the conversion and is copied whole.
 */
#include "mediaplayer/audio/Interleave.h"

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "domainschema/schema/MediaPayload.h"

namespace ks {
namespace {

std::int16_t fromFloat(double v) {
  // Full scale is 32768, so 0.5 gives 16384 and 1.0 gives 32768, which is clamped to 32767;
  // without the clamp the cast would turn the loudest positive sample into the most negative.
  const long r = std::lrint(v * 32768.0);
  return static_cast<std::int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

std::int16_t fromFloat(float v) {
  const long r = std::lrintf(v * 32768.0f);
  return static_cast<std::int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

template <typename T>
std::int16_t toS16(T v);
template <>
std::int16_t toS16(std::uint8_t v) {
  // Unsigned 8-bit silence is 0x80: 128 gives 0, 0 gives -32768 and 255 gives 32512.
  return static_cast<std::int16_t>((v - 0x80) * 256);
}
template <>
std::int16_t toS16(std::int16_t v) {
  return v;
}
template <>
std::int16_t toS16(std::int32_t v) {
  // Keeps the upper half: 0x12345678 becomes 0x1234.
  return static_cast<std::int16_t>(v >> 16);
}
template <>
std::int16_t toS16(float v) {
  return fromFloat(v);
}
template <>
std::int16_t toS16(double v) {
  return fromFloat(v);
}

// Sample i of channel c sits at planes[c][i] (planar) or planes[0][i * channels + c].
template <typename T>
void convert(const AVFrame& f, int channels, bool planar, std::int16_t* out) {
  const int n = f.nb_samples;
  for (int c = 0; c < channels; ++c) {
    const T* src = reinterpret_cast<const T*>(planar ? f.extended_data[c] : f.extended_data[0]);
    // With two packed channels, channel 1 starts at src + 1 and steps by 2, so its sample 3 is
    // read from index 7 and written to out[7].
    const int step = planar ? 1 : channels;
    if (!planar) src += c;
    for (int i = 0; i < n; ++i) out[i * channels + c] = toS16<T>(src[static_cast<std::ptrdiff_t>(i) * step]);
  }
}

}  // namespace

bool toInterleavedS16(const AVFrame& f, MediaPayload& out) {
  // Emptied first, so a refused frame leaves no PCM of an earlier block behind.
  out.clear();
  const int channels = f.ch_layout.nb_channels;
  if (channels < 1 || f.nb_samples < 0 || !f.extended_data) return false;
  const auto format = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const std::size_t bytes = static_cast<std::size_t>(f.nb_samples) * static_cast<std::size_t>(channels) * 2;
  if (format == AV_SAMPLE_FMT_S16) {
    out.assign({reinterpret_cast<const char*>(f.extended_data[0]), bytes});
    return true;
  }
  out.resize(bytes);
  auto* dst = reinterpret_cast<std::int16_t*>(out.mutableData());
  // A frame without samples counts as success with empty output; FFAudioDecoder::drain() checks
  // for that before calling back.
  if (bytes == 0) return true;
  // Planar formats map to their packed counterpart, so each case serves both layouts and `planar`
  // tells convert() which one it has.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      convert<std::uint8_t>(f, channels, planar, dst);
      return true;
    case AV_SAMPLE_FMT_S16:
      convert<std::int16_t>(f, channels, planar, dst);
      return true;
    case AV_SAMPLE_FMT_S32:
      convert<std::int32_t>(f, channels, planar, dst);
      return true;
    case AV_SAMPLE_FMT_FLT:
      convert<float>(f, channels, planar, dst);
      return true;
    case AV_SAMPLE_FMT_DBL:
      convert<double>(f, channels, planar, dst);
      return true;
    default:
      // Undoes the resize, so an unsupported format does not pass for silence.
      out.clear();
      return false;
  }
}

}  // namespace ks
