// What generated record classes and protocol families build on.
#pragma once

#include "kscore/protocols/ProtocolSender.h"
#include "kscore/protocols/ProtocolStorage.h"
#include "kscore/protocols/ProtocolSync.h"
#include "kscore/protocols/QcfProtocol.h"
#include "kscore/protocols/XmlShell.h"
#include "kscore/records/XtagHandler.h"
