// Log forms of loader records whose values may be secrets. A property or
// variable whose name contains "Password" is written with its value "***";
// the record itself is not changed. Any thread.
#pragma once

#include <string>

namespace ks {

class PropertyRec;
class VariableRec;
class LoadPropertyRec;

bool isSecretName(const std::string& name);
std::string logForm(const PropertyRec& rec);
std::string logForm(const VariableRec& rec);
std::string logForm(const LoadPropertyRec& rec);

}  // namespace ks
