// How a thinned log accounts for a burst of lines alike: the lines it kept
// and the lines their notes (" (N similar lines left out)") say were left
// out. Header-only; any thread.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace ks::test {

struct AlikeLines {
  std::uint64_t kept = 0;
  std::uint64_t told = 0;
  std::uint64_t total() const { return kept + told; }
};

// The lines of `text` that hold `what`, and the counts they tell.
inline AlikeLines alikeLines(const std::string& text, const std::string& what) {
  AlikeLines a;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(what) == std::string::npos) continue;
    ++a.kept;
    if (const auto at = line.find(" similar lines left out)"); at != std::string::npos)
      a.told += std::stoull(line.substr(line.rfind('(', at) + 1));
  }
  return a;
}

}  // namespace ks::test
