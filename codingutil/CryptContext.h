// The coding-utility context of a thread: it runs the RunCrypt,
// DefineUserCrypt and CU_SetVariable records the loader hands it, keeps the
// definitions and variables they make and builds crypt stages by class name.
// One context per thread, kept among the thread's attributes and used only
// from that thread; a child context lives as long as the user-defined stage
// or crypt stream that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codingutil/CodingUtilRecords.gen.h"

namespace ks {

class Cu_Context;
class Cu_CryptBase;

// One block of data passing down a chain. The bytes belong to the stage that
// passes the block on; a stage may change them in place (ciphers do) within
// `capacity`, which leaves room for a cipher's padding.
struct CryptInput {
  std::uint8_t* pbBuffer = nullptr;
  std::int32_t bufLen = 0;
  std::int32_t capacity = 0;
  bool final = false;  // the last block of the data
};

// Something that takes blocks of data: every stage, and the head of a
// user-defined chain opened as a stream.
class CryptStream {
 public:
  virtual ~CryptStream() = default;
  virtual void inputData(const CryptInput& ci) = 0;
};

class CryptContext {
 public:
  virtual ~CryptContext() = default;
  virtual Cu_Context& context() = 0;
  // Takes the parent's provider; a null parent makes a thread's context.
  virtual void init(CryptContext* parent) = 0;
  // The loader's way in: its RunCrypt, DefineUserCrypt and CU_SetVariable
  // handlers pass their records here.
  virtual CodingUtilCtrlProtocol& ctrlProtocol() = 0;
  // A stream into a chain of the user-defined class `className` whose result
  // goes to `outputStage`, which stays the caller's and must outlive the stream.
  virtual std::unique_ptr<CryptStream> openCryptStream(const std::string& className, CryptStream* outputStage) = 0;
  virtual void setVariable(const std::string& name, const std::string& value) = 0;
  // A configured and opened stage built from the record; a null
  // configureContext means this context.
  virtual std::unique_ptr<Cu_CryptBase> createCrypt(std::unique_ptr<OpenCryptRec> rec,
                                                    CryptContext* configureContext) = 0;
};

// The calling thread's context, created on first use and kept as the thread
// attribute "Cu_CryptContext" until the thread's attributes are cleared.
CryptContext& cryptContext();

}  // namespace ks
