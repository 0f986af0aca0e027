// Hand-written behaviour of the image-process records. People write these
// configurations, and a misspelt name or a time in seconds would otherwise
// look like "nothing detected": what a record does not know, and a time
// with a unit other than "ms", is said at WARN with its position.
#include <cctype>
#include <string>
#include <string_view>

#include "cvcore/base/CvCoreLog.h"
#include "cvcore/schema/ImageProcessRecords.gen.h"
#include "kscore/logging/LogText.h"
#include "kscore/logging/LogThrottle.h"
#include "kscore/records/ParseFrame.h"
#include "kscore/records/XtagSchema.h"
#include "kscore/records/attributes/XtagAttrDef.h"
#include "kscore/records/attributes/XtagAttrIterator.h"

namespace ks {
namespace {

// A configuration from a peer decides how many lines it could cost.
void warn(const std::string& text) {
  static LogThrottle throttle(20);
  std::string note;
  if (!throttle.admit(&note)) return;
  LOG4CPLUS_WARN(winToolkitLogger(), "vision configuration: " << text << note);
}

// "<Tag> (source:line)", or "<Tag> (line N)" when the text has no name.
std::string position(const XtagInfo& info) {
  std::string where = "<" + logSafe(info.text) + ">";
  if (info.line < 0) return where;
  where += info.source.empty() ? " (line " : " (" + logSafe(info.source) + ":";
  return where + std::to_string(info.line) + ")";
}

// What follows a time's number: nothing, or "ms".
bool plainTime(std::string_view text) {
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  skipSpace();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  skipSpace();
  std::size_t end = text.size();
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  const std::string_view unit = text.substr(i, end - i);
  return unit.empty() || unit == "ms";
}

// Says what a record did not take, and what a time it took reads as.
bool checkAttribute(const XtagHandler& record, ParseContext& ctx, XtagAttrIterator& it, bool taken) {
  if (!taken) {
    warn("unknown attribute " + logSafe(it.name()) + " of " + position(ctx.frame->xtagInfo) + " is ignored");
    return true;
  }
  for (const AttrDefRec* def : record.schema()->attributes()) {
    if (def->kind != kAttrTime || it.name() != def->name) continue;
    const std::string_view text = it.value();
    if (!plainTime(text))
      warn(logSafe(it.name()) + "='" + logSafe(text) + "' of " + position(ctx.frame->xtagInfo) + " reads as " +
           std::to_string(it.timeValue()) +
           " units of 100 ns: a time is a count of 100-ns units, or of milliseconds followed by \"ms\"");
    break;
  }
  return true;
}

// Says which child a record does not know; the children of such an
// element were said with it.
std::unique_ptr<XtagHandler> checkChild(ParseContext& ctx, std::unique_ptr<XtagHandler> child) {
  const ParseFrame* frame = ctx.frame;
  if (!child && frame && frame->parent && frame->parent->handler)
    warn("unknown element " + position(frame->xtagInfo) + " in <" + logSafe(frame->parent->tag) + "> is ignored");
  return child;
}

}  // namespace

#define KS_VISION_RECORD_CHECKS(Rec)                                                         \
  bool Rec##_Impl::setAttribute(ParseContext& ctx, XtagAttrIterator& it) {                   \
    return checkAttribute(*this, ctx, it, Rec::setAttribute(ctx, it));                       \
  }                                                                                          \
  std::unique_ptr<XtagHandler> Rec##_Impl::createChildHandler(ParseContext& ctx) {           \
    return checkChild(ctx, Rec::createChildHandler(ctx));                                    \
  }

KS_VISION_RECORD_CHECKS(ImageProcessRec)
KS_VISION_RECORD_CHECKS(IP_RoiRec)
KS_VISION_RECORD_CHECKS(IP_TripwireRec)
KS_VISION_RECORD_CHECKS(IP_SoftMotionRec)
KS_VISION_RECORD_CHECKS(IP_ObjDetectionRec)
KS_VISION_RECORD_CHECKS(IP_MissingForeignRec)
KS_VISION_RECORD_CHECKS(IP_ColorTwistRec)
KS_VISION_RECORD_CHECKS(DX_ConfigureCompVisionCoreRec)
KS_VISION_RECORD_CHECKS(DX_SetImageProcessRec)

#undef KS_VISION_RECORD_CHECKS

}  // namespace ks
