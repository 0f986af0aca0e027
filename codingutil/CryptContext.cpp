// Interim context: records are accepted and dropped with a warning until
// the crypt stages exist.
#include "codingutil/CryptContext.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ks {
namespace {

class InterimContext final : public CryptContext, public CodingUtilCtrlProtocolDummy {
 public:
  CodingUtilCtrlProtocol& ctrlProtocol() override { return *this; }
  void setVariable(const std::string&, const std::string&) override {}
  void RunCrypt(std::unique_ptr<OpenCryptRec>) override {
    LOG4CPLUS_WARN(log4cplus::Logger::getInstance("Kestrin.CodingUtil"), "RunCrypt: the coding utility is not available");
  }
};

}  // namespace

CryptContext& cryptContext() {
  thread_local InterimContext context;
  return context;
}

}  // namespace ks
