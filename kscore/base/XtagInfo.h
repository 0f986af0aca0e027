// A tag's name and its position in a script or stream: what parsed records
// remember of where they came from, and what every assertion carries. A plain
// value; copy it freely between threads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ks {

struct XtagInfo {
  std::string text;
  std::string source;
  std::int32_t line = -1;

  XtagInfo() = default;
  XtagInfo(std::string t, std::string s, std::int32_t l)
      : text(std::move(t)), source(std::move(s)), line(l) {}

  // "(text,source:line) "
  void writeXtagInfo(std::ostream& os) const;
  // "<text>" and, when there is a source, "(source:line)".
  void writeTagPosition(std::ostream& os) const;
};

}  // namespace ks
