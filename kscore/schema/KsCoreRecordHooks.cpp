// Hand-written behaviour of the core records: properties and variables that
// hold secrets keep them out of every log form. Records are used by one
// thread at a time.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "kscore/KsCoreProtocols.gen.h"

namespace ks {

bool isSecretName(std::string_view name) {
  constexpr std::string_view kSecret = "password";
  return std::search(name.begin(), name.end(), kSecret.begin(), kSecret.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }) != name.end();
}

void PropertyRec_Impl::collectAttributes(AttributeCollector& collector) {
  PropertyRec::collectAttributes(collector);
  if (collector.maskSecrets() && isSecretName(Name)) collector.mask("Value");
}

void VariableRec_Impl::collectAttributes(AttributeCollector& collector) {
  VariableRec::collectAttributes(collector);
  if (collector.maskSecrets() && isSecretName(Name)) collector.mask("Value");
}

}  // namespace ks
