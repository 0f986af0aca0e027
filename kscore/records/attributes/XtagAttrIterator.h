// Iterates the attribute list of the element being parsed; values are
// substituted lazily, once, through the parser's callback. Lives on the
// stack of one handler operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kscore/records/ParseContext.h"
#include "kscore/records/attributes/XtagAttrText.h"

namespace ks {

class XtagAttrIterator {
 public:
  explicit XtagAttrIterator(ParseContext& ctx);
  const std::string& name() const;
  std::string_view value();
  std::int32_t intValue() { return attrtext::readInt32(value()); }
  std::uint32_t uintValue() { return attrtext::readUInt32(value()); }
  bool boolValue() { return attrtext::readBool(value()); }
  std::int64_t timeValue() { return attrtext::readTime(value()); }
  std::int64_t int64Value() { return attrtext::readInt64(value()); }
  double doubleValue() { return attrtext::readDouble(value()); }
  bool hasMore() const { return index_ + 1 < count_; }
  void next();
  void warnUndefined();
  ParseContext& context() { return ctx_; }

 private:
  ParseContext& ctx_;
  const std::vector<std::string>* list_;
  std::size_t index_ = 0;
  std::size_t count_ = 0;
  std::optional<std::string> cached_;
};

}  // namespace ks
