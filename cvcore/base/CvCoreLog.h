// The imaging and vision logger, "Kestrin.WinToolkit", and the source name
// that the assertions of this module carry ("CvCore\Cv_Core"). Any thread.
#pragma once

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "kscore/base/AssertionException.h"

namespace ks {

log4cplus::Logger& winToolkitLogger();

inline constexpr const char* kCvCoreSource = "CvCore\\Cv_Core";

}  // namespace ks

#define KS_CV_FAIL(text) ::ks::raiseAssertion((text), ::ks::kCvCoreSource, __LINE__)
#define KS_CV_CHECK(cond, text) \
  do {                          \
    if (!(cond)) KS_CV_FAIL(text); \
  } while (0)
