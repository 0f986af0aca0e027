// What gets a metadata query's answers: the recorder's records, and the end
// of a query that the loss of its connection cut. Implemented by the
// control's query receivers; called on the control's thread.
#pragma once

#include <string>

#include "domainschema/MediaQuery.gen.h"

namespace ks {

class Nm_QueryReceiver : public MediaQueryProtocol {
 public:
  // The query fired with `cookie` will get no more answers.
  virtual void queryCut(const std::string& cookie) = 0;
};

}  // namespace ks
