// One call of the control as tavrel-cli reads and reports it: a JSON array
// `["Method", arg, ...]` (strings become BSTR, integers I4, other numbers
// R8, true/false BOOL, null an empty argument), called by name through
// GetIDsOfNames and Invoke, and the JSON line of its outcome. Values are
// turned into JSON the same way for results and event properties.
// Used on the client's thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/com/Dispatch.h"

namespace ks::cli {

using Json = nlohmann::ordered_json;

struct JsonCall {
  std::string method;
  std::vector<com::Variant> args;  // first parameter first
};

// False, with the reason, for a line that is not such an array.
bool parseCall(const std::string& line, JsonCall* call, std::string* error);

// A number for VT_R8 and VT_I4, a string for VT_BSTR, true/false for
// VT_BOOL, null when empty; by-reference values are read through; other
// kinds as their text.
Json jsonOf(const com::VARIANT& v);

// Calls the method on `object` and gives {"call", "hr", "result"}; a
// failure adds the HRESULT's "name" after "hr" and, when the control or the
// road to it said why, its "description".
Json invokeCall(com::IDispatch* object, JsonCall& call);

// Writes one line on standard output (text that is not UTF-8 replaced).
void printLine(const Json& line);

}  // namespace ks::cli
