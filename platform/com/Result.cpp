/*
 * Turns an HRESULT into text for logs and messages: bare hexadecimal, padded hexadecimal, or a
 * symbolic name looked up in a fixed table, with hexadecimal as the fallback.
 */
#include "platform/com/Result.h"

#include <cstdio>

namespace ks::com {

namespace {

std::string formatHresult(const char* format, HRESULT hr) {
  // The longest output, "0x" and eight digits, takes 11 bytes with its terminator.
  char buf[16];
  // %x and %08X expect an unsigned value, and error codes are negative as HRESULT.
  std::snprintf(buf, sizeof buf, format, static_cast<std::uint32_t>(hr));
  return buf;
}

}  // namespace

// No padding: S_FALSE gives "1" here and "0x00000001" from hresultHex.
std::string hresultText(HRESULT hr) { return formatHresult("%x", hr); }

std::string hresultHex(HRESULT hr) { return formatHresult("0x%08X", hr); }

std::string hresultName(HRESULT hr) {
  struct Named {
    HRESULT hr;
    const char* name;
  };
// #x spells the constant as written, so a name cannot drift from its value.
#define KS_NAMED(x) {x, #x}
  static constexpr Named kNames[] = {
      KS_NAMED(S_OK), KS_NAMED(S_FALSE), KS_NAMED(E_FAIL), KS_NAMED(E_INVALIDARG), KS_NAMED(E_NOTIMPL),
      KS_NAMED(E_OUTOFMEMORY), KS_NAMED(E_POINTER), KS_NAMED(E_NOINTERFACE), KS_NAMED(E_UNEXPECTED),
      KS_NAMED(E_ACCESSDENIED), KS_NAMED(DISP_E_UNKNOWNINTERFACE), KS_NAMED(DISP_E_MEMBERNOTFOUND),
      KS_NAMED(DISP_E_PARAMNOTFOUND), KS_NAMED(DISP_E_TYPEMISMATCH), KS_NAMED(DISP_E_UNKNOWNNAME),
      KS_NAMED(DISP_E_NONAMEDARGS), KS_NAMED(DISP_E_BADVARTYPE), KS_NAMED(DISP_E_EXCEPTION),
      KS_NAMED(DISP_E_OVERFLOW), KS_NAMED(DISP_E_BADINDEX), KS_NAMED(DISP_E_BADPARAMCOUNT),
      KS_NAMED(CONNECT_E_NOCONNECTION), KS_NAMED(CONNECT_E_ADVISELIMIT), KS_NAMED(CONNECT_E_CANNOTCONNECT), KS_NAMED(CLASS_E_NOAGGREGATION),
      KS_NAMED(CLASS_E_CLASSNOTAVAILABLE), KS_NAMED(REGDB_E_READREGDB), KS_NAMED(REGDB_E_WRITEREGDB),
      KS_NAMED(REGDB_E_CLASSNOTREG), KS_NAMED(CO_E_NOTINITIALIZED), KS_NAMED(CO_E_CLASSSTRING),
      KS_NAMED(CO_E_DLLNOTFOUND), KS_NAMED(CO_E_ERRORINDLL), KS_NAMED(CO_E_OBJISREG),
      KS_NAMED(CO_E_OBJNOTCONNECTED), KS_NAMED(CO_E_SERVER_EXEC_FAILURE), KS_NAMED(RPC_E_CALL_REJECTED),
      KS_NAMED(RPC_E_INVALID_DATAPACKET),
      KS_NAMED(RPC_E_CHANGED_MODE), KS_NAMED(RPC_E_DISCONNECTED), KS_NAMED(RPC_E_WRONG_THREAD),
      KS_NAMED(RPC_E_ACCESS_DENIED), KS_NAMED(RPC_E_TIMEOUT),
  };
#undef KS_NAMED
  for (const Named& n : kNames)
    if (n.hr == hr) return n.name;
  // A code outside the table keeps the unpadded form, so 0x12 reads "0x12".
  return "0x" + hresultText(hr);
}

}  // namespace ks::com
