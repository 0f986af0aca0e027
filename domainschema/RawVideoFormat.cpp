/*
 * Translates between picture layouts and their wire texts by scanning one table in either
 * direction, so a row added there serves both lookups.
 */
#include "domainschema/RawVideoFormat.h"

namespace ks {
namespace {

struct RawVideoFormatName {
  RawVideoFormat format;
  const char* text;
};

constexpr RawVideoFormatName kRawVideoFormatNames[] = {
    {RawVideoFormat::kYV12, "YV12/P3"},         {RawVideoFormat::kYUY2, "YUY2/C2"},
    {RawVideoFormat::kUYVY, "UYVY/C2"},         {RawVideoFormat::kRGB, "RGB/C3"},
    {RawVideoFormat::kRGB888, "RGB888/C3"},     {RawVideoFormat::kBGR888, "BGR888/C3"},
    {RawVideoFormat::kYV16, "YV16/C2"},         {RawVideoFormat::kRGBA8888, "RGBA8888/C4"},
    {RawVideoFormat::kYCbCr411, "YCbCr411/P3"}, {RawVideoFormat::kY800, "Y800/P1"},
};

}  // namespace

const char* rawVideoFormatText(RawVideoFormat format) {
  for (const RawVideoFormatName& n : kRawVideoFormatNames)
    if (n.format == format) return n.text;
  // Reached for kUnknown, which has no row.
  return "";
}

RawVideoFormat rawVideoFormatOf(std::string_view text) {
  // The whole text must match, case included: "YV12/P3" gives kYV12, but "YV12" alone ends as
  // kUnknown.
  for (const RawVideoFormatName& n : kRawVideoFormatNames)
    if (text == n.text) return n.format;
  return RawVideoFormat::kUnknown;
}

}  // namespace ks
