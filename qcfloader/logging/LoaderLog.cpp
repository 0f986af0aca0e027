#include "qcfloader/logging/LoaderLog.h"

#include <sstream>

#include "kscore/conversation/QcfComposerImpl.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"

namespace ks {
namespace {

template <typename R>
std::string masked(const R& rec, std::string R::*field) {
  std::ostringstream os;
  if (!isSecretName(rec.Name)) {
    os << rec;
    return os.str();
  }
  auto copy = rec.clone();
  (*copy).*field = "***";
  os << *copy;
  return os.str();
}

}  // namespace

bool isSecretName(const std::string& name) { return name.find("Password") != std::string::npos; }

std::string logForm(const PropertyRec& rec) { return masked(rec, &PropertyRec::Value); }
std::string logForm(const VariableRec& rec) { return masked(rec, &VariableRec::Value); }
std::string logForm(const LoadPropertyRec& rec) { return masked(rec, &LoadPropertyRec::DefaultValue); }

}  // namespace ks
