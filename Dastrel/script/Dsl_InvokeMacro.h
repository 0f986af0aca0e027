// One macro of the start-up script run in an apartment of its own: the
// apartment "ap." + the invocation number in 8 upper-case hexadecimal
// digits imports the script, takes the invoke context's properties and runs
// the macro; deleting the invocation ends the apartment. Owned by the
// control and used on its thread; the apartment runs on its own thread and
// meets this object only through the loader's records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/msg/Msg.h"

namespace ks {

namespace com {
class Account;
class Charge;
class ClientWork;
}  // namespace com

class ApartmentMonitor;
class ApartmentProxy;
class Dsl_InvokeContext;
class Dsl_InvokerImpl;

// Bit of the flags: end the apartment without waiting for its thread.
inline constexpr std::uint32_t kDslQuitWithoutWait = 1;
// How long deleting an invocation waits for its apartment's thread.
inline constexpr std::uint32_t kDslQuitWaitMs = 10000;

class Dsl_InvokeMacro {
 public:
  virtual ~Dsl_InvokeMacro() = default;
  virtual void invoke(std::u16string_view macro, std::uint32_t number, win::HWND hwnd, Dsl_InvokeContext* context,
                      std::uint32_t flags) = 0;
  virtual std::unique_ptr<Dsl_InvokerImpl> createInvoker() = 0;
  virtual const std::string& apartmentName() const = 0;
  // Not owned; registered with the process under the apartment's name while set.
  virtual void setMonitor(ApartmentMonitor* monitor) = 0;
};

class Dsl_InvokeMacroImpl final : public Dsl_InvokeMacro {
 public:
  Dsl_InvokeMacroImpl();
  ~Dsl_InvokeMacroImpl() override;

  void invoke(std::u16string_view macro, std::uint32_t number, win::HWND hwnd, Dsl_InvokeContext* context,
              std::uint32_t flags) override;
  std::unique_ptr<Dsl_InvokerImpl> createInvoker() override;
  const std::string& apartmentName() const override { return apartmentName_; }
  void setMonitor(ApartmentMonitor* monitor) override;
  // What the macro's apartment makes the server keep is charged to
  // `account`, and `charge` is what the account was charged for the
  // apartment itself, which the apartment keeps while it lives
  // (ClientWork.h); given before invoke.
  void payBy(std::shared_ptr<com::Account> account, com::Charge charge);

 private:
  std::shared_ptr<com::Account> payer_;
  std::unique_ptr<com::Charge> charge_;
  std::unique_ptr<com::ClientWork> work_;
  std::string apartmentName_;
  std::unique_ptr<ApartmentProxy> proxy_;
  std::uint32_t flags_ = 0;
  ApartmentMonitor* monitor_ = nullptr;
};

// "ap." followed by the number as 8 upper-case hexadecimal digits.
std::string dslApartmentName(std::uint32_t number);

// A new invocation of `macro`, run at once with the next invocation number
// of the process; `context` may be null. What it makes the server keep is
// charged to `payer`, when given, beside `charge`.
std::unique_ptr<Dsl_InvokeMacroImpl> newDslInvokeMacro(std::u16string_view macro, win::HWND hwnd,
                                                       Dsl_InvokeContext* context, std::uint32_t flags,
                                                       std::shared_ptr<com::Account> payer = nullptr,
                                                       com::Charge* charge = nullptr);

}  // namespace ks
