// How a record class is written and checked beyond its attributes: its
// bases, children, lists, bodies and indexed texts, in schema order. Built
// once with the class's schema and only read afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kscore/records/attributes/XtagAttrDef.h"

namespace ks {

class ProtocolStorage;

struct RecordTraits {
  enum class Form : std::int8_t {
    kAuto,   // empty element unless it has children, lists, bases, storages or a body
    kEmpty,  // always an empty element
    kOpen,   // always start and end tag
  };
  struct Child {
    const char* element;
    ChildSlotAccess slot;
    std::string requiredText;  // empty: the child is optional
  };
  struct List {
    std::vector<const char*> elements;
    // The one element name items are written under; null when a list takes
    // several names and each item keeps its own.
    const char* element;
    ListAccess list;
    XtagFactoryFn create;
    std::int32_t min;
    std::int32_t max;  // -1: no limit
    std::string minText;
    std::string maxText;
  };
  struct Base {
    XtagSchemaGetter schema;
    ChildSlotAccess part;       // a record part, or
    StorageAccess storage;      // a protocol storage
    std::unique_ptr<ProtocolStorage> (*newStorage)();
  };
  struct Text {
    std::int32_t index;
    std::string XtagHandler::*field;
  };

  const char* typeName = "";
  const char* source = "";
  Form form = Form::kAuto;
  std::vector<Base> bases;
  // Written in this order after the storages.
  std::vector<Child> children;
  std::vector<List> lists;
  std::vector<std::int32_t> childOrder;  // >= 0: children[i]; < 0: lists[-i-1]
  std::string XtagHandler::*xmlBody = nullptr;
  std::string XtagHandler::*binaryBody = nullptr;
  std::vector<Text> texts;
};

}  // namespace ks
