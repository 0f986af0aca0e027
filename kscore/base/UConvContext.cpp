/*
 * Implements both conversion directions by handing the text to the platform's UTF functions; the
 * converter has no fields, and newUConvContext makes a new one whatever name it gets.
 */
#include "kscore/base/UConvContext.h"

#include "platform/text/Utf.h"

namespace ks {
namespace {

class UConvContextImpl final : public UConvContext {
 public:
  std::string toUtf8(std::u16string_view wide) override { return win::utf16ToUtf8(wide); }
  std::u16string fromUtf8(std::string_view text) override { return win::utf8ToUtf16(text); }
};

}  // namespace

std::unique_ptr<UConvContext> newUConvContext(std::string_view /*codePage*/) {
  return std::make_unique<UConvContextImpl>();
}

}  // namespace ks
