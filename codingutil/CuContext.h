// The coding-utility context: the definitions of user crypt classes, the
// variables and the ready-made stages that stages are built from, looked up
// here first and then up the chain of parents. Owned by its thread's
// attributes (a thread's context) or by the user stage or stream that made
// it (a child context); used only on its thread, so nothing is locked.
#pragma once

#include <memory>
#include <string>

#include "codingutil/CryptContext.h"
#include "kscore/base/VariantAttribute.h"

namespace ks {

class Cu_Context final : public CryptContext, public CodingUtilCtrlProtocol {
 public:
  Cu_Context() = default;
  ~Cu_Context() override;

  Cu_Context& context() override { return *this; }
  void init(CryptContext* parent) override;
  CodingUtilCtrlProtocol& ctrlProtocol() override { return *this; }
  std::unique_ptr<CryptStream> openCryptStream(const std::string& className, CryptStream* outputStage) override;
  void setVariable(const std::string& name, const std::string& value) override;
  std::unique_ptr<Cu_CryptBase> createCrypt(std::unique_ptr<OpenCryptRec> rec,
                                            CryptContext* configureContext) override;

  void RunCrypt(std::unique_ptr<OpenCryptRec> rec) override;
  void DefineUserCrypt(std::unique_ptr<DefineUserCryptRec> rec) override;
  void CU_SetVariable(std::unique_ptr<CU_SetVariableRec> rec) override;

  // The value of the variable here or in the nearest parent that has it.
  std::string getVariable(const std::string& name);
  // A stage handed out once, to the first request for class `name`.
  void registerPreCreated(const std::string& name, std::unique_ptr<Cu_CryptBase> stage);

  CryptContext* parent() const { return parent_; }
  // Contexts between this one and the thread's: user classes that use
  // themselves would otherwise nest without end.
  int depth() const { return depth_; }

 private:
  CryptContext* parent_ = nullptr;
  int depth_ = 0;
  VariantAttributeMap table_;
};

}  // namespace ks
