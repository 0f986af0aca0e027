// What generated record classes and protocol families build on.
#pragma once

#include "kscore/ProtocolSender.h"
#include "kscore/ProtocolStorage.h"
#include "kscore/ProtocolSync.h"
#include "kscore/QcfProtocol.h"
#include "kscore/XmlShell.h"
#include "kscore/XtagHandler.h"
