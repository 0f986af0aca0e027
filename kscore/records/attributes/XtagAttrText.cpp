// Text forms of the attribute kinds.
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "kscore/records/XtagHandler.h"

namespace ks::attrtext {
namespace {

// Leading blanks, an optional sign, digits up to the first non-digit; no
// digits gives 0; the value saturates at [lo, hi].
std::int64_t readDecimal(std::string_view s, std::int64_t lo, std::int64_t hi) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\f' || s[i] == '\v'))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate as a negative number so INT64_MIN is reachable.
  std::int64_t v = 0;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::min();
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int d = s[i] - '0';
    if (v < (limit + d) / 10) {
      overflow = true;
      continue;
    }
    v = v * 10 - d;
  }
  if (overflow) return negative ? lo : hi;
  if (!negative) {
    if (v == limit) return hi;
    v = -v;
  }
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

bool equalsIgnoreCase(std::string_view a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::int32_t readInt32(std::string_view s) {
  return static_cast<std::int32_t>(readDecimal(s, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t readUInt32(std::string_view s) {
  // Negative texts keep their 32-bit two's-complement meaning ("-1" is all ones).
  return static_cast<std::uint32_t>(
      readDecimal(s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max()));
}

std::int64_t readInt64(std::string_view s) {
  return readDecimal(s, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::int64_t readTime(std::string_view s) {
  const std::int64_t v = readInt64(s);
  if (s.find("ms") == std::string_view::npos) return v;
  constexpr std::int64_t kTicksPerMs = 10000;
  if (v > std::numeric_limits<std::int64_t>::max() / kTicksPerMs) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min() / kTicksPerMs) return std::numeric_limits<std::int64_t>::min();
  return v * kTicksPerMs;
}

bool readBool(std::string_view s) {
  return equalsIgnoreCase(s, "true") || equalsIgnoreCase(s, "yes") || equalsIgnoreCase(s, "y") ||
         equalsIgnoreCase(s, "1");
}

double readDouble(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) return 0;  // a second sign: no number
  // Only digits, a point and an exponent make a number: "nan", "inf" and
  // "infinity" read as no number at all.
  if (i >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) return 0;
  double v = 0;
  const char* first = s.data() + i;
  const char* last = s.data() + s.size();
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v untouched; the reader's answer is the limit.
    bool tiny = false;
    for (const char* p = first; p < r.ptr; ++p)
      if (*p == 'e' || *p == 'E') {
        tiny = p + 1 < r.ptr && p[1] == '-';
        break;
      }
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    return 0;
  }
  return negative ? -v : v;
}

void writeTime(std::string& out, std::int64_t ticks) {
  char buf[32];
  if (ticks % 10000 == 0) {
    auto r = std::to_chars(buf, buf + sizeof buf, ticks / 10000);
    out.append(buf, r.ptr);
    out.append("ms");
  } else {
    auto r = std::to_chars(buf, buf + sizeof buf, ticks);
    out.append(buf, r.ptr);
  }
}

void writeDouble(std::string& out, double v, int precision) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision > 0 ? precision : 6);
  out.append(buf, r.ptr);
}

}  // namespace ks::attrtext
