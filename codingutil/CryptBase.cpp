/*
 * Gives the crypt stages their common life: configure stores the record and context, delivers the
 * nested records to Param, OutputCrypt and the like, then calls open. Data moves afterwards
 * through inputData, each stage handing blocks to the output it owns. Defaults here fail for
 * operations a stage does not support, and a table maps built-in class names to factories.
 */
#include "codingutil/CryptBase.h"

#include <vector>

#include "codingutil/CuContext.h"
#include "kscore/base/AssertionException.h"
#include "platform/crypto/Crypto.h"

namespace ks {

log4cplus::Logger& codingUtilLogger() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("Kestrin.CodingUtil");
  return logger;
}

Cu_CryptBase::~Cu_CryptBase() = default;

// Record and context are set before delivery because Param looks up variables through the context
// and OutputCrypt builds stages with it. Output stages are therefore already open when this
// stage's open runs.
void Cu_CryptBase::configure(std::unique_ptr<OpenCryptRec> rec, CryptContext* ctx) {
  config = std::move(rec);
  context = ctx;
  beforeParams();
  if (config->Body.get()) config->Body->deliverAllTo(*this);
  open();
}

void Cu_CryptBase::inputData(const CryptInput&) { KS_FAIL("0 && \"Crypt does not support inputData\""); }

crypto::Hash& Cu_CryptBase::getHCRYPTHASH() { KS_FAIL("0"); }

// A 20-byte string goes out with bufLen 20 and capacity 120. The buffer dies on return, so a
// receiver must not keep the pointer.
void Cu_CryptBase::inputString(const std::string& bytes, bool final) {
  // The slack is the one every producer of the chain leaves for padding.
  std::vector<std::uint8_t> buf(bytes.size() + 100);
  std::copy(bytes.begin(), bytes.end(), buf.begin());
  CryptInput ci;
  ci.pbBuffer = buf.data();
  ci.bufLen = static_cast<std::int32_t>(bytes.size());
  ci.capacity = static_cast<std::int32_t>(buf.size());
  ci.final = final;
  inputData(ci);
}

void Cu_CryptBase::run() { KS_FAIL("0 && \"Crypt does not support running\""); }

// RefVar wins over V, and GUID text is converted after that lookup, so a variable may hold a GUID
// too. Unnamed values append in order ("ab" then "c" gives "abc"), named ones overwrite, and
// unknown names are ignored.
void Cu_CryptBase::Param(std::unique_ptr<CU_ParamRec> rec) {
  std::string value = rec->RefVar.empty() ? rec->V : context->context().getVariable(rec->RefVar);
  if (rec->T == "GUID") {
    crypto::Uuid guid;
    // The text may be key material: the failure names no value.
    if (!crypto::parseUuid(value, &guid)) KS_FAIL("0 && \"Invalid GUID text\"");
    const auto bytes = guid.bytes();
    value.assign(bytes.begin(), bytes.end());
  }
  if (rec->N.empty()) {
    data += value;
  } else if (rec->N == "Algorithm") {
    mAlgorithm = value;
  } else if (rec->N == "FilePath") {
    mFilePath = value;
  }
}

Cu_SingleOutputCrypt::~Cu_SingleOutputCrypt() = default;

void Cu_SingleOutputCrypt::OutputCrypt(std::unique_ptr<OpenCryptRec> rec) {
  outputCrypt = context->createCrypt(std::move(rec), nullptr);
}

void Cu_SingleOutputCrypt::passOn(const CryptInput& ci) {
  KS_CHECK(outputCrypt.get(), "outputCrypt.get()");
  outputCrypt->inputData(ci);
}

// Names match exactly, including case. Null is no failure: it sends createCrypt on to the
// user-defined classes.
std::unique_ptr<Cu_CryptBase> newBuiltinCrypt(const std::string& className) {
  struct Entry {
    const char* name;
    std::unique_ptr<Cu_CryptBase> (*make)();
  };
  static const Entry kClasses[] = {
      {"Hash", &newHashCrypt},       {"FileInput", &newFileInputCrypt}, {"FileOutput", &newFileOutputCrypt},
      {"Encrypt", &newEncryptCrypt}, {"Decrypt", &newDecryptCrypt},     {"Deflate", &newDeflateCrypt},
      {"Inflate", &newInflateCrypt}, {"Copy", &newCopyCrypt},
  };
  for (const Entry& e : kClasses) {
    if (className == e.name) return e.make();
  }
  return nullptr;
}

}  // namespace ks
