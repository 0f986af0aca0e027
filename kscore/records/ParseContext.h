// What the parser hands to every handler operation: the frame of the element
// being parsed, the callback that substitutes tokens, and the dispatch vector
// through which a record's levels (its own fields, its base parts, its
// protocol storages) are reached. Built per element on the parsing thread.
#pragma once

#include <string>

namespace ks {

class XtagHandler;
class ParseFrame;
class QcfProtocolBase;

// One level of a record's dispatch vector: the object holding that level's
// fields and the protocol object receiving that level's protocol children.
struct DispatchEntry {
  QcfProtocolBase* target = nullptr;
  XtagHandler* handler = nullptr;
};

// What the parser's owner does to an attribute value before a record reads
// it (token substitution). The parser's callback is one.
class AttributeValueFilter {
 public:
  virtual ~AttributeValueFilter() = default;
  // The attribute value after token substitution.
  virtual std::string filterText(const std::string& value);
  // False when filterText would return the value unchanged, so readers may
  // skip the copy.
  virtual bool filtersText() const { return true; }
};

// What the parser hands to handler operations.
struct ParseContext {
  ParseFrame* frame = nullptr;
  AttributeValueFilter* callback = nullptr;

  // A context with an empty frame and no callback, for composing.
  static ParseContext& empty();
};

// Raises the assertion of a dispatch vector that would have no level.
[[noreturn]] void failEmptyDispatch(const std::string& tag);

}  // namespace ks
