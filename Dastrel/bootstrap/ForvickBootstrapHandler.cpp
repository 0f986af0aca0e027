/*
 * Answers the loader's script requests from the resources built into the program, as a copy the
 * caller owns.
 */
#include "Dastrel/bootstrap/ForvickBootstrapHandler.h"

#include "Dastrel/bootstrap/ScriptResources.h"

namespace ks {

std::unique_ptr<std::string> ForvickBootstrapHandler::loadScriptResource(const std::string& name) {
  const std::optional<std::string_view> bytes = findResource(kScriptResourceType, name);
  if (!bytes) return nullptr;
  return std::make_unique<std::string>(*bytes);
}

}  // namespace ks
