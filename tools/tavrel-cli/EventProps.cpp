#include "tools/tavrel-cli/EventProps.h"

#include <map>

#include "platform/text/Utf.h"

namespace ks::cli {
namespace {

using namespace com;

constexpr DISPID kDumpId = 1;
// Far more than any event sets; a guard against an object that answers every id.
constexpr DISPID kMostProperties = 4096;

std::string textOf(const VARIANT& v) {
  Variant text;
  if (FAILED(VariantChangeType(&text, &v, VARIANT_NOVALUEPROP, VT_BSTR))) return {};
  return utf8FromBstr(text.bstrVal);
}

// The DISPID of `name`, or DISPID_UNKNOWN; never makes a property.
DISPID idOf(IDispatch* object, const std::string& name) {
  std::u16string wide = win::utf8ToUtf16(name);
  std::u16string dump = u"Dump";
  LPOLESTR names[] = {wide.data(), dump.data()};
  DISPID ids[2] = {DISPID_UNKNOWN, DISPID_UNKNOWN};
  object->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids);
  return ids[0];
}

}  // namespace

Json readEventProps(IDispatch* object) {
  Json props = Json::object();
  if (!object) return props;
  std::map<DISPID, Variant> values;
  for (DISPID id = kDumpId + 1; id <= kMostProperties; ++id) {
    Variant v;
    DISPPARAMS none;
    if (FAILED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)))
      break;
    values.emplace(id, std::move(v));
  }
  Variant dump;
  DISPPARAMS none;
  if (FAILED(object->Invoke(kDumpId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &dump, nullptr, nullptr)) ||
      dump.vt != VT_BSTR)
    return props;
  const std::string text = utf8FromBstr(dump.bstrVal);

  // "name: value, " for each property in name order; a name or a value may
  // hold ": " or ", " itself, so each name is confirmed by the object.
  std::map<DISPID, std::string> names;
  std::size_t at = 0;
  while (at < text.size()) {
    bool found = false;
    for (std::size_t colon = text.find(": ", at); colon != std::string::npos; colon = text.find(": ", colon + 1)) {
      const std::string name = text.substr(at, colon - at);
      const DISPID id = idOf(object, name);
      const auto value = values.find(id);
      if (value == values.end()) continue;
      const std::string entry = textOf(value->second) + ", ";
      if (text.compare(colon + 2, entry.size(), entry) != 0) continue;
      names[id] = name;
      at = colon + 2 + entry.size();
      found = true;
      break;
    }
    if (!found) break;
  }
  for (const auto& [id, name] : names) props[name] = jsonOf(values[id]);
  return props;
}

}  // namespace ks::cli
