// One definition of a schema (an attribute, a body, a child or a protocol
// child) and the kinds and callbacks it is made of. Definitions are built
// once with their schema and only read afterwards, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kscore/records/ParseContext.h"

namespace ks {

class XtagHandler;
class XtagSchema;
class ChildSlot;
class RecordListBase;
class StorageSlot;

// The kind code of a definition. Codes 11 and 12 are second codes of the
// uint32 and int32 kinds and behave exactly like 10 and 1.
enum XtagAttrType : std::int32_t {
  kAttrCustom = 0,
  kAttrInt32 = 1,
  kAttrString = 2,
  kAttrTime = 3,
  kAttrBool = 4,
  kAttrInt64 = 5,
  kAttrBinaryBody = 6,
  kAttrXmlBody = 7,
  kAttrChild = 8,
  kAttrProtocolChild = 9,
  kAttrUInt32 = 10,
  kAttrUInt32Alias = 11,
  kAttrInt32Alias = 12,
  kAttrDouble = 13,
};

using XtagFactoryFn = std::unique_ptr<XtagHandler> (*)();
using XtagSchemaGetter = XtagSchema* (*)();
// Places a finished custom child; returns it when not taken.
using XtagAddFn = std::unique_ptr<XtagHandler> (*)(ParseContext&, std::unique_ptr<XtagHandler>,
                                                    DispatchEntry* level);
// Calls a protocol's tag operation with an owned record.
using XtagProtocolFn = void (*)(QcfProtocolBase*, std::unique_ptr<XtagHandler>);

using ChildSlotAccess = ChildSlot& (*)(XtagHandler&);
using ListAccess = RecordListBase& (*)(XtagHandler&);
using StorageAccess = StorageSlot& (*)(XtagHandler&);

// Member pointers into the class of the definition's level.
union AttrField {
  std::int32_t XtagHandler::*i32;
  std::uint32_t XtagHandler::*u32;
  std::int64_t XtagHandler::*i64;
  double XtagHandler::*f64;
  bool XtagHandler::*b;
  std::string XtagHandler::*str;
};

// One definition of a schema.
struct AttrDefRec {
  std::int32_t kind = 0;
  const char* name = nullptr;
  // Default by kind: integers and times in i, bool in b, double in d, string in s.
  std::int64_t defInt = 0;
  double defDouble = 0;
  bool defBool = false;
  const char* defString = "";
  AttrField field{};
  XtagFactoryFn create = nullptr;
  XtagAddFn add = nullptr;
  XtagProtocolFn protocolFn = nullptr;
  XtagSchemaGetter childSchema = nullptr;
  ChildSlotAccess childSlot = nullptr;  // kind 8: where the child lives
  std::int32_t precision = 0;
  bool required = false;  // string attributes: must not be empty after parsing
  bool secret = false;    // masked as "***" in the log form
  std::string requiredText;  // "Name.size() > 0 && \"Unspecified @Name\""
};

// Builds the requirement text of a required attribute.
std::string requiredAttributeText(const char* name);

}  // namespace ks
