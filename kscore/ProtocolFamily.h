// What generated record classes and protocol families build on: the one
// header generated code includes from kscore.
#pragma once

#include "kscore/markup/QcfComposer.h"
#include "kscore/protocols/ProtocolSender.h"
#include "kscore/protocols/ProtocolStorage.h"
#include "kscore/protocols/ProtocolSync.h"
#include "kscore/protocols/XmlShell.h"
#include "kscore/records/BodyCollectingXtagHandler.h"
#include "kscore/records/ChildSlot.h"
#include "kscore/records/QcfProtocol.h"
#include "kscore/records/RecordImpl.h"
#include "kscore/records/RecordList.h"
#include "kscore/records/RootXtagHandlerBase.h"
#include "kscore/records/StorageSlot.h"
#include "kscore/records/XmlTagBase.h"
#include "kscore/records/XtagHandler.h"
#include "kscore/records/XtagRegistrar.h"
#include "kscore/records/XtagSchema.h"
#include "kscore/records/attributes/AttributeCollector.h"
#include "kscore/records/attributes/XtagAttrIterator.h"
