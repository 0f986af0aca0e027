// How the small tools answer for their command line: asked with --help (or
// -h), the usage goes to standard output and the program ends with 0; after
// a usage error it goes to standard error with status 2.
#pragma once

#include <iostream>
#include <string_view>

namespace ks::tools {

inline bool askedForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// The status the program ends with.
inline int printUsage(std::string_view text, bool asked) {
  (asked ? std::cout : std::cerr) << text;
  return asked ? 0 : 2;
}

}  // namespace ks::tools
