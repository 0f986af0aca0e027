/*
 * Composes a required attribute's check text by plain concatenation; `name` must not be null.
 */
#include "kscore/records/attributes/XtagAttrDef.h"

#include <string>

namespace ks {

std::string requiredAttributeText(const char* name) {
  std::string t = name;
  t += ".size() > 0 && \"Unspecified @";
  t += name;
  t += "\"";
  return t;
}

}  // namespace ks
