// How a thinned log accounts for a burst of lines alike: the lines it kept
// and the lines their notes (" (N similar lines left out)") say were left
// out; and for all its lines, those of other kinds (" (N other lines left
// out)") with them. Header-only; any thread.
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

// A name of letters only for `n`, as a page may give its controls: a flood
// of ever new kinds of line.
inline std::string lettersFor(std::uint64_t n) {
  std::string name;
  do name += static_cast<char>('a' + n % 26);
  while ((n /= 26) > 0);
  return name;
}

// The lines `text` holds and those its notes, of either kind, say were left
// out.
inline std::uint64_t linesAccounted(const std::string& text) {
  std::uint64_t lines = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ++lines;
    for (const char* note : {" similar lines left out)", " other lines left out)"})
      if (const auto at = line.rfind(note); at != std::string::npos)
        lines += std::stoull(line.substr(line.rfind('(', at) + 1));
  }
  return lines;
}

}  // namespace ks::test
