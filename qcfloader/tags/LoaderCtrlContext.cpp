// The tags that define and copy properties and variables.
#include <vector>

#include "kscore/logging/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/registry/Registry.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/logging/LoaderLog.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {
namespace {

// InheritProperty and InheritVariable: each named source of the inherited
// scope gives one definition, made by `define` in the current scope.
template <typename R, typename Define>
void inheritInto(QcfLoaderSvc& svc, const R& rec, Define&& define) {
  ExecutionContextImpl* inherited = svc.inheritedContext().get();
  if (!inherited) {
    LOG4CPLUS_WARN(loaderLogger(), "No inherited context: " << rec);
    return;
  }
  // If a tag names both sources, the property comes first and define runs twice. A missing
  // property returns before the variable is looked at, while a missing variable leaves the
  // definition already made from the property in place.
  if (!rec.Property.empty()) {
    PropertyRec* p = inherited->property(rec.Property);
    if (!p) {
      LOG4CPLUS_WARN(loaderLogger(), "Property inherit failed: " << rec);
      return;
    }
    define(p->Value);
  }
  if (!rec.Variable.empty()) {
    VariableRec* v = inherited->variable(rec.Variable);
    if (!v) {
      LOG4CPLUS_WARN(loaderLogger(), "Variable inherit failed: " << rec);
      return;
    }
    define(v->Value);
  }
}

std::unique_ptr<PropertyRec> newProperty(const std::string& name, const std::string& value) {
  std::unique_ptr<PropertyRec> p = newPropertyRec();
  p->Name = name;
  p->Value = value;
  return p;
}

std::unique_ptr<VariableRec> newVariable(const std::string& name, const std::string& value) {
  std::unique_ptr<VariableRec> v = newVariableRec();
  v->Name = name;
  v->Value = value;
  return v;
}

// Closes an open registry key on every way out.
struct KeyCloser {
  // Null means there is nothing to close. LoadProperty sets it back to null after a failed call,
  // so that the destructor does not close a handle that was never validly opened.
  win::HKEY key = nullptr;
  ~KeyCloser() {
    if (key) win::RegCloseKey(key);
  }
};

}  // namespace

void QcfLoaderCtrl::Property(std::unique_ptr<PropertyRec> rec) { current_->setProperty(std::move(rec)); }

void QcfLoaderCtrl::Variable(std::unique_ptr<VariableRec> rec) { current_->setVariable(std::move(rec)); }

void QcfLoaderCtrl::PropertyFrom(std::unique_ptr<PropertyFromRec> rec) {
  // Copies the value the variable has now; assigning to the variable later does not change the
  // property. If the variable is missing, no property is defined.
  VariableRec* v = current_->variable(rec->Variable);
  if (!v) {
    LOG4CPLUS_WARN(loaderLogger(), "Variable not found: " << *rec);
    return;
  }
  current_->setProperty(newProperty(rec->Name, v->Value));
}

void QcfLoaderCtrl::InheritProperty(std::unique_ptr<InheritPropertyRec> rec) {
  // Capturing by reference works because inheritInto calls the lambda before it returns, while the
  // record is still alive.
  inheritInto(svc_, *rec, [&](const std::string& value) { current_->setProperty(newProperty(rec->Name, value)); });
}

void QcfLoaderCtrl::InheritVariable(std::unique_ptr<InheritVariableRec> rec) {
  inheritInto(svc_, *rec, [&](const std::string& value) { current_->setVariable(newVariable(rec->Name, value)); });
}

// The default stays the result whenever no string can be read: the key does not open, the query
// fails or the value has another type. The property is set in all these cases. An empty string
// found in the registry does replace the default.
void QcfLoaderCtrl::LoadProperty(std::unique_ptr<LoadPropertyRec> rec) {
  std::string value = rec->DefaultValue;
  // Only the exact text HKLM selects the machine-wide root; anything else, an empty text included,
  // means the current user.
  win::HKEY root = rec->RegRoot == "HKLM" ? win::hkeyLocalMachine() : win::hkeyCurrentUser();
  KeyCloser key;
  // A missing key is created here if the user has the rights for it. Both attempts ask for the
  // 32-bit registry view, so the fallback looks at the same key.
  win::LONG rc = win::RegCreateKeyEx(root, rec->RegPath, win::KEY_READ | win::KEY_WRITE | win::KEY_WOW64_32KEY,
                                     &key.key);
  if (rc != 0) {
    // A key the user may read but not change still gives its value.
    key.key = nullptr;
    rc = win::RegOpenKeyEx(root, rec->RegPath, win::KEY_READ | win::KEY_WOW64_32KEY, &key.key);
  }
  if (rc != 0) {
    key.key = nullptr;
    LOG4CPLUS_INFO(loaderLogger(), "RegCreate failed: " << rc);
  } else {
    win::DWORD type = win::REG_NONE;
    std::vector<std::uint8_t> data;
    rc = win::RegQueryValueEx(key.key, rec->RegValue, &type, &data);
    // A value that is not a string is turned into an error code, so that it takes the same path as
    // a failed query. Expandable strings are accepted, but their variables are not expanded here.
    if (rc == 0 && type != win::REG_SZ && type != win::REG_EXPAND_SZ) rc = 13;
    if (rc != 0) {
      LOG4CPLUS_INFO(loaderLogger(), "QueryStringValue failed: " << rc);
    } else {
      // Registry strings usually carry their terminator in the data, so trailing zero bytes are
      // stripped after the copy: the bytes of "ab" plus a zero become "ab".
      value.assign(data.begin(), data.end());
      while (!value.empty() && value.back() == '\0') value.pop_back();
    }
  }
  std::unique_ptr<PropertyRec> p = newProperty(rec->Name, value);
  LOG4CPLUS_INFO(loaderLogger(), "loadproperty: " << logForm(*p) << ", loader: " << logForm(*rec));
  current_->setProperty(std::move(p));
}

}  // namespace ks
