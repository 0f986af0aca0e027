/*
 * Keeps each property in one map under its UTF-8 name, whichever setter stored it, and copies the
 * map into an apartment's record on request. Exporting leaves the map as it was, so the same
 * properties go into later exports until they are replaced or cleared.
 */
#include "Dastrel/script/Dsl_InvokeContext.h"

#include "kscore/KsCoreProtocols.gen.h"
#include "platform/text/Utf.h"
#include "qcfloader/protocols/LoaderRecords.gen.h"
#include "qcfloader/protocols/QcfLoaderProtocol.gen.h"

namespace ks {

void Dsl_InvokeContextImpl::setIntProperty(const std::string& name, std::int32_t value) {
  setTextProperty(name, std::to_string(value));
}

void Dsl_InvokeContextImpl::setProperty(std::u16string_view name, std::u16string_view value,
                                        std::u16string_view options) {
  Dsl_Property p{win::utf16ToUtf8(name), win::utf16ToUtf8(value), win::utf16ToUtf8(options)};
  // The key is a copy of its own, since p, name included, is moved in the same call.
  const std::string key = p.name;
  properties_.insert_or_assign(key, std::move(p));
}

void Dsl_InvokeContextImpl::setTextProperty(const std::string& name, const std::string& value) {
  // Replaces the whole entry, so options stored earlier under this name are dropped.
  properties_.insert_or_assign(name, Dsl_Property{name, value, {}});
}

void Dsl_InvokeContextImpl::exportProperties(OpenApartmentRec& rec) {
  for (const auto& [name, p] : properties_) {
    auto prop = newPropertyRec();
    prop->Name = p.name;
    prop->Value = p.value;
    rec.Body->Property(std::move(prop));
  }
}

std::unique_ptr<Dsl_InvokeContextImpl> newDslInvokeContext(win::HWND hwnd) {
  auto context = std::make_unique<Dsl_InvokeContextImpl>();
  context->attach(hwnd);
  return context;
}

}  // namespace ks
