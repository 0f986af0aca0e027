/*
 * Walks a flat vector in which names and values alternate, with index_ on the current name. Value
 * text is filtered on request, and the result stays in cached_ until next() steps on.
 */
#include "kscore/records/attributes/XtagAttrIterator.h"

#include "kscore/logging/KsLog.h"
#include "kscore/logging/LogText.h"
#include "kscore/logging/LogThrottle.h"
#include "kscore/records/ParseFrame.h"

namespace ks {

XtagAttrIterator::XtagAttrIterator(ParseContext& ctx) : ctx_(ctx), list_(&ctx.frame->attributes) {
  count_ = list_->size();
}

const std::string& XtagAttrIterator::name() const { return (*list_)[index_]; }

// Use the view only until next(): it may point into cached_, which next() resets.
std::string_view XtagAttrIterator::value() {
  if (cached_) return *cached_;
  const std::string& raw = (*list_)[index_ + 1];
  if (!ctx_.callback || !ctx_.callback->filtersText()) return raw;
  cached_ = ctx_.callback->filterText(raw);
  return *cached_;
}

void XtagAttrIterator::next() {
  index_ += 2;
  cached_.reset();
}

void XtagAttrIterator::warnUndefined() {
  // A peer decides how many there are; a record of thousands must not
  // become thousands of lines.
  static LogThrottle throttle(20);
  // The level is tested first, so a disabled warning never reaches the throttle.
  std::string note;
  if (!loaderLogger().isEnabledFor(log4cplus::WARN_LOG_LEVEL) || !throttle.admit(&note)) return;
  LOG4CPLUS_WARN(loaderLogger(), "Undefined attribute: " << logSafe(name()) << ", <" << logSafe(ctx_.frame->tag) << ">"
                                                         << note);
}

}  // namespace ks
