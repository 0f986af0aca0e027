/*
 * Maps a class name to a new built-in service; the requested name alone decides, whatever key the
 * factory was registered under.
 */
#include "qcfloader/interpreter/QcfSystemServiceFactory.h"

#include "qcfloader/services/BasicTestSvc.h"
#include "qcfloader/services/ProcessAgentSvc.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {

std::unique_ptr<QcfService> QcfSystemServiceFactory::createService(const std::string& className,
                                                                   QcfLoader& loader) {
  // The calling loader becomes the new one's parent; initialize is not called here.
  if (className == "QcfLoader") return std::make_unique<QcfLoaderSvc>(&loader);
  if (className == "BasicTest") return std::make_unique<BasicTestSvc>(loader);
  if (className == "ProcessAgent") return std::make_unique<ProcessAgentSvc>(loader);
  KS_FAIL("0 && \"Undefined class\"");
}

}  // namespace ks
