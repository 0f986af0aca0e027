// The frame of one open element: what the parser knows of it while its
// records are begun, filled and ended. Frames belong to the parse that made
// them, on the parsing thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/base/XtagInfo.h"
#include "kscore/records/XtagHandler.h"

namespace ks {

class XmlComposer;

// One open element.
class ParseFrame {
 public:
  enum Part { kStart, kEnd };

  ParseFrame* parent = nullptr;
  std::unique_ptr<XtagHandler> handler;
  XtagHandler* parentHandler = nullptr;
  std::string tag;
  std::vector<std::string> attributes;  // name, value, ... as the reader delivered them
  std::string text;
  bool ended = false;
  std::int32_t childCount = 0;
  XtagInfo xtagInfo;
  // Binary bytes handed over while this element was the innermost one
  // (with those of its children that had no handler of their own).
  std::size_t binaryBytes = 0;

  XtagHandler* nearestHandler() const;
  // True when the first n frames up from this one match the names (null
  // matches any tag).
  bool matchesPath(int n, const char* const* names) const;
  void write(XmlComposer& composer, Part part) const;
};

}  // namespace ks
