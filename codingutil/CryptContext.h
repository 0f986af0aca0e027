// The coding-utility context of a thread: it runs the RunCrypt,
// DefineUserCrypt and CU_SetVariable records the loader hands it. One
// context per thread, kept among the thread's attributes.
#pragma once

#include <memory>
#include <string>

#include "codingutil/CodingUtilRecords.gen.h"

namespace ks {

class Cu_Context;

class CryptContext {
 public:
  virtual ~CryptContext() = default;
  // The loader's way in: its RunCrypt, DefineUserCrypt and CU_SetVariable
  // handlers pass their records here.
  virtual CodingUtilCtrlProtocol& ctrlProtocol() = 0;
  virtual void setVariable(const std::string& name, const std::string& value) = 0;
};

// The calling thread's context, created on first use.
CryptContext& cryptContext();

}  // namespace ks
