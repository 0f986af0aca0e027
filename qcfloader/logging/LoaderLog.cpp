#include "qcfloader/logging/LoaderLog.h"

#include <sstream>

#include "kscore/conversation/QcfComposerImpl.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"

namespace ks {
namespace {

// The records mask their secret values in the log form themselves.
std::string streamed(const XtagHandler& rec) {
  std::ostringstream os;
  os << rec;
  return os.str();
}

}  // namespace

std::string logForm(const PropertyRec& rec) { return streamed(rec); }
std::string logForm(const VariableRec& rec) { return streamed(rec); }
std::string logForm(const LoadPropertyRec& rec) { return streamed(rec); }

}  // namespace ks
