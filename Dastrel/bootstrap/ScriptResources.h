// Scripts built into the program: resources of type "XMLSCRIPT" found by
// name without regard to case, their bytes exactly as the source file holds
// them (byte-order mark included). Read-only; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace ks {

inline constexpr std::string_view kScriptResourceType = "XMLSCRIPT";
// The start-up script.
inline constexpr std::string_view kStartupScriptName = "QCF-VNNVR.XML";

// The bytes of the resource, or nothing.
std::optional<std::string_view> findResource(std::string_view type, std::string_view name);

}  // namespace ks
