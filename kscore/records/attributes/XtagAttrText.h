// The text forms of the attribute kinds: how a value is read from an
// attribute's text and written back. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ks {

// The readers and writers of the attribute kinds' text forms.
namespace attrtext {
std::int32_t readInt32(std::string_view s);
std::uint32_t readUInt32(std::string_view s);  // saturates at 4294967295; "-1" reads as 4294967295
std::int64_t readInt64(std::string_view s);
std::int64_t readTime(std::string_view s);  // "N" ticks, or "Nms" × 10000
bool readBool(std::string_view s);
double readDouble(std::string_view s);
void writeTime(std::string& out, std::int64_t ticks);
void writeDouble(std::string& out, double v, int precision);  // precision 0 means 6
}  // namespace attrtext

}  // namespace ks
