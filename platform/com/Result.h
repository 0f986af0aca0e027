// HRESULT values of the object model, dispatch, connection points, class
// registration and remoting, with their names for log lines. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/HResult.h"

namespace ks::com {

using win::HRESULT;
using win::S_FALSE;
using win::S_OK;
using win::E_FAIL;
using win::E_INVALIDARG;
using win::E_NOTIMPL;
using win::E_OUTOFMEMORY;
using win::E_POINTER;
using win::FAILED;
using win::SUCCEEDED;

constexpr HRESULT hresult(std::uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT E_NOINTERFACE = hresult(0x80004002u);
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005u);

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hresult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = hresult(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = hresult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = hresult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = hresult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = hresult(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000Eu);

constexpr HRESULT CONNECT_E_NOCONNECTION = hresult(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = hresult(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresult(0x80040202u);

constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = hresult(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = hresult(0x80040151u);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154u);

constexpr HRESULT CO_E_NOTINITIALIZED = hresult(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = hresult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9u);
constexpr HRESULT CO_E_OBJISREG = hresult(0x800401FBu);
constexpr HRESULT CO_E_OBJNOTCONNECTED = hresult(0x800401FDu);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hresult(0x80080005u);

constexpr HRESULT RPC_E_CALL_REJECTED = hresult(0x80010001u);
constexpr HRESULT RPC_E_INVALID_DATAPACKET = hresult(0x80010009u);
constexpr HRESULT RPC_E_CHANGED_MODE = hresult(0x80010106u);
constexpr HRESULT RPC_E_DISCONNECTED = hresult(0x80010108u);
constexpr HRESULT RPC_E_WRONG_THREAD = hresult(0x8001010Eu);
constexpr HRESULT RPC_E_ACCESS_DENIED = hresult(0x8001011Bu);
constexpr HRESULT RPC_E_TIMEOUT = hresult(0x8001011Fu);

// An HRESULT as lower-case hexadecimal without a prefix ("c00d6d72"), as
// the log lines of the media layers write it.
std::string hresultText(HRESULT hr);
// An HRESULT as a user reads it beside its name: "0x80070057".
std::string hresultHex(HRESULT hr);
// The symbolic name of the values above ("DISP_E_TYPEMISMATCH"), else the
// hexadecimal text with "0x".
std::string hresultName(HRESULT hr);

}  // namespace ks::com
