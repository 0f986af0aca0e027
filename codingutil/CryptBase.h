// The base of every crypt stage and the factories of the stage classes. A
// stage is made and configured by its context's createCrypt, owns the stages
// after it (its output, and a cipher's key hash) and runs on the thread of
// that context only.
#pragma once

#include <memory>
#include <string>

#include "codingutil/CryptContext.h"
#include "kscore/logging/KsLog.h"

namespace ks::crypto {
class Hash;
}

namespace ks {

log4cplus::Logger& codingUtilLogger();

class Cu_CryptBase : public CryptStream, public CryptParamProtocol {
 public:
  ~Cu_CryptBase() override;

  // Takes the record, delivers its parameters in document order and opens
  // the stage. `context` is not owned and outlives the stage.
  void configure(std::unique_ptr<OpenCryptRec> rec, CryptContext* context);

  void inputData(const CryptInput& ci) override;
  // The hash of a hash stage, which a cipher derives its key from.
  virtual crypto::Hash& getHCRYPTHASH();
  virtual void beforeParams() {}
  virtual void open() {}
  // Passes a copy of the bytes as one block; the copy has room for a cipher's
  // padding, since the stages after it may work in place.
  void inputString(const std::string& bytes, bool final);
  virtual void run();

  void Param(std::unique_ptr<CU_ParamRec> rec) override;

 protected:
  Cu_CryptBase() = default;

  std::unique_ptr<OpenCryptRec> config;
  CryptContext* context = nullptr;
  std::string mAlgorithm;
  std::string data;
  std::string mFilePath;
};

// A stage with one output stage, which it owns.
class Cu_SingleOutputCrypt : public Cu_CryptBase {
 public:
  ~Cu_SingleOutputCrypt() override;
  void OutputCrypt(std::unique_ptr<OpenCryptRec> rec) override;

 protected:
  // Passes a block on; a stage that reaches here without an output fails
  // with the text the other stages use.
  void passOn(const CryptInput& ci);

  std::unique_ptr<Cu_CryptBase> outputCrypt;
};

// The stage of a built-in class ("Hash", "FileInput", "FileOutput",
// "Encrypt", "Decrypt", "Deflate", "Inflate", "Copy"), or null.
std::unique_ptr<Cu_CryptBase> newBuiltinCrypt(const std::string& className);
// A stage that runs the chain a user class defines; owns the definition.
std::unique_ptr<Cu_CryptBase> newUserCrypt(std::unique_ptr<DefineUserCryptRec> definition);
// A stage that passes every block to `target`, which it does not own.
std::unique_ptr<Cu_CryptBase> newInternalOutputCrypt(CryptStream* target);

// Each is defined beside its stages.
std::unique_ptr<Cu_CryptBase> newHashCrypt();
std::unique_ptr<Cu_CryptBase> newEncryptCrypt();
std::unique_ptr<Cu_CryptBase> newDecryptCrypt();
std::unique_ptr<Cu_CryptBase> newDeflateCrypt();
std::unique_ptr<Cu_CryptBase> newInflateCrypt();
std::unique_ptr<Cu_CryptBase> newFileInputCrypt();
std::unique_ptr<Cu_CryptBase> newFileOutputCrypt();
std::unique_ptr<Cu_CryptBase> newCopyCrypt();

}  // namespace ks
