/*
 * Looks the control's logger up once, on first use, and leaves a refusal's words as COM error
 * information beside its unchanged HRESULT.
 */
#include "Dastrel/base/DastrelLog.h"

#include "platform/com/ErrorInfo.h"
#include "platform/text/Utf.h"

namespace ks {

log4cplus::Logger& dastrelLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.Dastrel");
  return logger;
}

win::HRESULT refuse(win::HRESULT hr, const std::string& words) {
  com::SetErrorInfo({u"Tavrel", win::utf8ToUtf16(words), u"", 0});
  return hr;
}

}  // namespace ks
