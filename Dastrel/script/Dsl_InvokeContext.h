// Properties a control method hands to a script macro it invokes: named
// texts kept in name order, exported as Property records into the body of
// the OpenApartment that runs the macro. Owned by the control (one per
// control) and used on its thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/msg/Msg.h"

namespace ks {

class OpenApartmentRec;

class Dsl_InvokeContext {
 public:
  virtual ~Dsl_InvokeContext() = default;
  virtual void attach(win::HWND hwnd) = 0;
  virtual void setIntProperty(const std::string& name, std::int32_t value) = 0;
  // Replaces a property of that name.
  virtual void setProperty(std::u16string_view name, std::u16string_view value, std::u16string_view options) = 0;
  virtual void clearProperties() = 0;
  // Appends one Property per property, in name order; options stay here.
  virtual void exportProperties(OpenApartmentRec& rec) = 0;
};

class Dsl_InvokeContextImpl final : public Dsl_InvokeContext {
 public:
  struct Dsl_Property {
    std::string name;
    std::string value;
    std::string options;
  };

  void attach(win::HWND hwnd) override { hwnd_ = hwnd; }
  void setIntProperty(const std::string& name, std::int32_t value) override;
  void setProperty(std::u16string_view name, std::u16string_view value, std::u16string_view options) override;
  void clearProperties() override { properties_.clear(); }
  void exportProperties(OpenApartmentRec& rec) override;

  // The same, for texts the control already holds in UTF-8.
  void setTextProperty(const std::string& name, const std::string& value);
  win::HWND hwnd() const { return hwnd_; }
  const std::map<std::string, Dsl_Property>& properties() const { return properties_; }

 private:
  std::map<std::string, Dsl_Property> properties_;
  win::HWND hwnd_ = 0;
};

// A new context attached to the control's window.
std::unique_ptr<Dsl_InvokeContextImpl> newDslInvokeContext(win::HWND hwnd);

}  // namespace ks
