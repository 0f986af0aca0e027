// Variables and macro invocations sent to an apartment that already runs a
// loader: they collect in one ConfigureApartment record for that apartment,
// which `send` hands to the creating thread's loader inside an
// InvokeQcfLoader record. Owned by its creator and used on the creating
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ks {

class ConfigureApartmentRec;
class QcfLoader;
class RefTextRec;

class Dsl_Invoker {
 public:
  virtual ~Dsl_Invoker() = default;
  // Does nothing while nothing is pending.
  virtual void send() = 0;
  virtual void setIntVariable(const std::string& name, std::int32_t value) = 0;
  // The text of `ref` in the active language when given, else `text`.
  virtual void setVariableText(const std::string& name, const RefTextRec* ref, const std::string& text) = 0;
  virtual void setVariableWide(const std::string& name, std::u16string_view value) = 0;
  // Nothing without a record.
  virtual void setVariableRes(const std::string& name, const RefTextRec* ref) = 0;
  virtual void setVariable(const std::string& name, const std::string& value) = 0;
  virtual void invokeMacro(const std::string& macro) = 0;
};

class Dsl_InvokerImpl final : public Dsl_Invoker {
 public:
  // `loader` (not owned) outlives the invoker: it is the creating thread's.
  Dsl_InvokerImpl(QcfLoader& loader, std::string apartmentName);
  ~Dsl_InvokerImpl() override;

  void init();
  void send() override;
  void setIntVariable(const std::string& name, std::int32_t value) override;
  void setVariableText(const std::string& name, const RefTextRec* ref, const std::string& text) override;
  void setVariableWide(const std::string& name, std::u16string_view value) override;
  void setVariableRes(const std::string& name, const RefTextRec* ref) override;
  void setVariable(const std::string& name, const std::string& value) override;
  void invokeMacro(const std::string& macro) override;

 private:
  ConfigureApartmentRec& pending();

  QcfLoader& loader_;
  std::string apartmentName_;
  std::unique_ptr<ConfigureApartmentRec> pending_;
};

// An invoker on the calling thread's loader (raises "ldr" on a thread that
// runs none).
std::unique_ptr<Dsl_InvokerImpl> newDslInvoker(const std::string& apartmentName);

}  // namespace ks
