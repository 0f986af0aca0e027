// Told of every record class and protocol of a generated description, for
// tools that resolve elements by name. Called while descriptions register,
// on the registering thread.
#pragma once

#include "kscore/records/attributes/XtagAttrDef.h"

namespace ks {

class XtagRegistrar {
 public:
  virtual ~XtagRegistrar() = default;
  virtual void record(XtagSchemaGetter schema) = 0;
  virtual void protocol(const char* name, XtagSchemaGetter tagTable) = 0;
};

}  // namespace ks
