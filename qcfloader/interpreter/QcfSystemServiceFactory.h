// The factory of the services built into the loader: "QcfLoader",
// "BasicTest" and "ProcessAgent" (the class name is compared exactly). Owned
// by the loader table that registers it ("ClassFactory:" + class); called on
// that loader's thread.
#pragma once

#include <memory>
#include <string>

#include "kscore/services/QcfService.h"

namespace ks {

class QcfSystemServiceFactory final : public QcfServiceFactory {
 public:
  // Raises "0 && \"Undefined class\"" for any other class name.
  std::unique_ptr<QcfService> createService(const std::string& className, QcfLoader& loader) override;
};

}  // namespace ks
