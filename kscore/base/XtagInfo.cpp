/*
 * Prints a tag's position in two forms: "(a,s:3) " and "<a>(s:3)", or just "<a>" without a source.
 */
#include "kscore/base/XtagInfo.h"

#include <ostream>

namespace ks {

void XtagInfo::writeXtagInfo(std::ostream& os) const {
  os << '(' << text << ',' << source << ':' << line << ") ";
}

void XtagInfo::writeTagPosition(std::ostream& os) const {
  os << '<' << text << '>';
  if (!source.empty()) os << '(' << source << ':' << line << ')';
}

}  // namespace ks
