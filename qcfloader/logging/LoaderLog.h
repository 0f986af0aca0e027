// Log forms of loader records whose values may be secrets. A property or
// variable whose name contains "password" in any letter case is written with
// its value "***"; the record itself is not changed. Any thread.
#pragma once

#include <string>

#include "kscore/records/XtagHandler.h"

namespace ks {

class PropertyRec;
class VariableRec;
class LoadPropertyRec;

std::string logForm(const PropertyRec& rec);
std::string logForm(const VariableRec& rec);
std::string logForm(const LoadPropertyRec& rec);

}  // namespace ks
