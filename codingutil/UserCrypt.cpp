// A user-defined class used as one stage: its definition's chain runs in a
// child context in which the stage's own output is the ready-made class
// "UserCryptOutput", so the chain's last stage hands its result back out.
#include "codingutil/CryptBase.h"
#include "codingutil/CuContext.h"
#include "kscore/base/AssertionException.h"

namespace ks {
namespace {

// Deep enough for any chain a person writes; a class that uses itself
// reaches it at once instead of exhausting the stack.
constexpr int kMaxUserCryptDepth = 64;

class Cu_UserCrypt final : public Cu_SingleOutputCrypt {
 public:
  explicit Cu_UserCrypt(std::unique_ptr<DefineUserCryptRec> definition) : definition_(std::move(definition)) {}

  ~Cu_UserCrypt() override {
    inner_.reset();
    child_.reset();
    definition_.reset();
  }

  void open() override {
    KS_CHECK(outputCrypt.get(), "outputCrypt.get()");
    KS_CHECK(definition_->OpenCrypt, "userCrypt->OpenCrypt.get()");
    KS_CHECK(context->context().depth() < kMaxUserCryptDepth, "depth < 64 && \"User crypt nested too deeply\"");
    child_ = std::make_unique<Cu_Context>();
    child_->init(context);
    child_->registerPreCreated("UserCryptOutput", std::move(outputCrypt));
    inner_ = child_->createCrypt(definition_->OpenCrypt.release(), child_.get());
  }

  void inputData(const CryptInput& ci) override { inner_->inputData(ci); }

 private:
  std::unique_ptr<DefineUserCryptRec> definition_;
  std::unique_ptr<Cu_Context> child_;
  std::unique_ptr<Cu_CryptBase> inner_;
};

class InternalOutputCrypt final : public Cu_CryptBase {
 public:
  explicit InternalOutputCrypt(CryptStream* target) : target_(target) {}
  void inputData(const CryptInput& ci) override { target_->inputData(ci); }

 private:
  CryptStream* target_;
};

}  // namespace

std::unique_ptr<Cu_CryptBase> newUserCrypt(std::unique_ptr<DefineUserCryptRec> definition) {
  return std::make_unique<Cu_UserCrypt>(std::move(definition));
}

std::unique_ptr<Cu_CryptBase> newInternalOutputCrypt(CryptStream* target) {
  return std::make_unique<InternalOutputCrypt>(target);
}

}  // namespace ks
