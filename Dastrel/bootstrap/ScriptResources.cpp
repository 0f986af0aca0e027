/*
 * Finds built-in scripts in a constant table and hands out views of their static bytes, without
 * copying.
 */
#include "Dastrel/bootstrap/ScriptResources.h"

#include <strings.h>

#include <string>

// Generated at build time from bootstrap/qcf-vnnvr.xml.
extern const unsigned char kQcfVnnvrXml[];
extern const unsigned long kQcfVnnvrXmlSize;

namespace ks {
namespace {

struct Resource {
  std::string_view type;
  std::string_view name;
  const unsigned char* bytes;
  // A pointer, because the size is defined in another source file and read only at lookup.
  const unsigned long* size;
};

const Resource kResources[] = {
    {kScriptResourceType, kStartupScriptName, kQcfVnnvrXml, &kQcfVnnvrXmlSize},
};

bool sameName(std::string_view a, std::string_view b) {
  // Equal sizes come first: the views need not end in a null, and strncasecmp() is bounded by `a`
  // alone.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string_view> findResource(std::string_view type, std::string_view name) {
  for (const Resource& r : kResources)
    if (sameName(r.type, type) && sameName(r.name, name))
      return std::string_view(reinterpret_cast<const char*>(r.bytes), *r.size);
  return std::nullopt;
}

}  // namespace ks
