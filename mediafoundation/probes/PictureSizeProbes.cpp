/*
 * Walks the bit fields of a coded header in order until it reaches the picture size. Many fields
 * before the size are optional or vary in length, so each must be consumed exactly even though its
 * value is dropped; one misread bit shifts everything after it. The H.264 probe first copies a
 * short window without its emulation bytes, while the MPEG-4 probe searches for its start code and
 * reads in place. Both write the outputs only once parsing has succeeded.
 */
#include "mediafoundation/probes/PictureSizeProbes.h"

#include <algorithm>

#include "mediafoundation/plugins/MediaFoundationLog.h"
#include "nvrshared/H264BitReader.h"

namespace ks {
namespace {

constexpr std::size_t kSpsWindow = 60;
// Bounds the loop over the picture order offsets, since a damaged count could otherwise ask for
// billions of reads.
constexpr std::uint32_t kMaxPocCycle = 256;
constexpr std::size_t kVolMinBytes = 64;
constexpr std::size_t kVolWindow = 256;
// The layer header's fields need this many bytes after its start code.
constexpr std::size_t kVolTail = 34;

bool hasScalingMatrixProfile(std::uint32_t profile) {
  switch (profile) {
    case 44: case 83: case 86: case 100: case 110: case 122: case 244: return true;
    default: return false;
  }
}

// Reads a delta only while the scale is non-zero; once it reaches 0 the remaining entries take no
// bits. From 8, a delta of -8 gives 0 and ends the reading, while -10 wraps to 254.
void skipScalingList(H264BitReader& r, int size) {
  std::int64_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    // A damaged delta may be any 32-bit value; the scale wraps modulo 256.
    if (next != 0) next = ((last + r.readSE()) % 256 + 256) % 256;
    if (next != 0) last = next;
  }
}

int bitLength(std::uint32_t v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

bool markerMissing(H264BitReader& r) {
  if (r.readBits(1) != 0) return false;
  LOG4CPLUS_INFO(mediaFoundationLogger(), "missing marker bit");
  return true;
}

}  // namespace

void removeEmulationPrevention(std::string& out, const std::uint8_t* data, std::size_t length) {
  if (!data) return;
  out.reserve(out.size() + length);
  std::size_t p = 0;
  while (p < length) {
    // The search resumes after the dropped 03, so zeros already copied do not count towards the
    // next match: 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
    if (p + 3 < length && data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 3) {
      out.append(2, '\0');
      p += 3;
    } else {
      out.push_back(static_cast<char>(data[p]));
      ++p;
    }
  }
}

bool probeH264SpsSize(const std::uint8_t* data, std::size_t length, std::int32_t* width, std::int32_t* height) {
  if (!data || length < 5) return false;
  std::size_t header;
  if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
    header = 4;
  } else if (data[0] == 0 && data[1] == 0 && data[2] == 1) {
    header = 3;
  } else {
    return false;
  }
  H264BitReader nal(data + header, 1);
  nal.readBits(1);  // forbidden_zero_bit
  nal.readBits(2);  // nal_ref_idc
  if (nal.readBits(5) != 7) return false;

  std::string rbsp;
  // The window counts coded bytes after the NAL header byte: a 30-byte sample with a four-byte
  // start code leaves 25.
  removeEmulationPrevention(rbsp, data + header + 1, std::min(kSpsWindow, length - header - 1));
  H264BitReader r(rbsp.data(), rbsp.size());
  const std::uint32_t profile = r.readBits(8);
  r.readBits(8);  // constraint flags and reserved bits
  r.readBits(8);  // level_idc
  r.readUE();     // seq_parameter_set_id
  if (hasScalingMatrixProfile(profile)) {
    const std::uint32_t chroma = r.readUE();
    if (chroma == 3) r.readBits(1);  // separate_colour_plane_flag
    r.readUE();                      // bit_depth_luma_minus8
    r.readUE();                      // bit_depth_chroma_minus8
    r.readBits(1);                   // qpprime_y_zero_transform_bypass_flag
    if (r.readBits(1)) {             // seq_scaling_matrix_present_flag
      // 4:4:4 streams carry twelve lists and others eight; the first six have 16 entries, the rest
      // 64.
      const int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i)
        if (r.readBits(1)) skipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  r.readUE();  // log2_max_frame_num_minus4
  const std::uint32_t pocType = r.readUE();
  if (pocType == 0) {
    r.readUE();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    r.readBits(1);  // delta_pic_order_always_zero_flag
    r.readSE();     // offset_for_non_ref_pic
    r.readSE();     // offset_for_top_to_bottom_field
    const std::uint32_t cycle = std::min(r.readUE(), kMaxPocCycle);
    for (std::uint32_t i = 0; i < cycle; ++i) r.readSE();
  }
  r.readUE();     // max_num_ref_frames
  r.readBits(1);  // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t mbsWide = r.readUE();
  const std::uint32_t mapUnitsHigh = r.readUE();
  // A damaged field saturates; what it gives is no size.
  if (mbsWide >= 0x7FFFFFF || mapUnitsHigh >= 0x7FFFFFF) return false;
  // Both fields store a count minus one, so 119 gives 1920 and 67 gives 1088; cropping is not
  // read. The limit above keeps the product at or below 0x7FFFFFF0, which fits a signed 32-bit
  // value.
  if (width) *width = static_cast<std::int32_t>((mbsWide + 1) * 16);
  if (height) *height = static_cast<std::int32_t>((mapUnitsHigh + 1) * 16);
  return true;
}

bool probeMpeg4VolSize(const std::uint8_t* data, std::size_t length, std::int32_t* width, std::int32_t* height) {
  if (!data || length < kVolMinBytes) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), "maxchkbytes(" << length << " should not less than " << kVolMinBytes);
    return false;
  }
  const std::size_t n = std::min(length, kVolWindow);
  // The start code's last byte may stand at n - 34 at the latest.
  std::size_t at = 0;
  bool found = false;
  // With the minimum of 64 bytes, last goes no further than 30. The mask accepts 0x20 to 0x2F as
  // the byte after 00 00 01.
  for (std::size_t last = 3; last + kVolTail <= n; ++last) {
    if (data[last - 3] == 0 && data[last - 2] == 0 && data[last - 1] == 1 && (data[last] & 0xF0) == 0x20) {
      at = last + 1;
      found = true;
      break;
    }
  }
  if (!found) return false;

  H264BitReader r(data + at, n - at);
  r.readBits(1);  // random_accessible_vol
  r.readBits(8);  // video_object_type_indication
  if (r.readBits(1)) {  // is_object_layer_identifier
    r.readBits(4);      // video_object_layer_verid
    r.readBits(3);      // video_object_layer_priority
  }
  if (r.readBits(4) == 15) {  // aspect_ratio_info: extended PAR
    r.readBits(8);
    r.readBits(8);
  }
  if (r.readBits(1)) {  // vol_control_parameters
    r.readBits(2);      // chroma_format
    r.readBits(1);      // low_delay
    // Jumped as one block, so the marker bits inside it are not checked.
    if (r.readBits(1)) r.skipBits(79);  // vbv_parameters
  }
  if (r.readBits(2) != 0) {
    LOG4CPLUS_INFO(mediaFoundationLogger(), "unsupported MPEG4 extension: non rectangular VOL");
    return false;
  }
  if (markerMissing(r)) return false;
  const std::uint32_t resolution = r.readBits(16);
  if (markerMissing(r)) return false;
  if (r.readBits(1)) {  // fixed_vop_rate
    // The increment's width follows from the resolution: 25 needs 5 bits for 0 to 24, 1 needs
    // none, and 0 wraps to 65535 and takes 16.
    const int bits = bitLength((resolution - 1) & 0xFFFF);
    if (bits > 0) r.readBits(bits);
  }
  if (markerMissing(r)) return false;
  const std::int32_t w = static_cast<std::int32_t>(r.readBits(13));
  r.readBits(1);  // marker, not checked
  const std::int32_t h = static_cast<std::int32_t>(r.readBits(13));
  if (markerMissing(r)) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

}  // namespace ks
