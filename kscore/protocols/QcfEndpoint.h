// Endpoints, services, service factories, the loader and the bootstrap
// handler: the chain through which protocols are reached. Nothing here
// locks; each object is called on its apartment's thread, and crossing
// apartments goes through getSynchronizedQueue objects.
#pragma once

#include <memory>
#include <string>

#include "kscore/protocols/QcfProtocol.h"

namespace ks {

class XmlShell;
class InvokeMacroRec;
class InvokeLoaderRec;
class InvokeProcessRec;
class ProcessArgs;
class ExecutionContext;
class QcfLoaderEx;
class sharedobj;

class QcfEndpoint {
 public:
  virtual ~QcfEndpoint() = default;
  // The protocol object into which peers deliver this endpoint's records.
  virtual QcfProtocolBase* getProtocolHandler();
  // One direction: this endpoint's outgoing records go to the peer's handler.
  virtual void internalDirectConnect(QcfEndpoint& peer);
  // Both directions; not meant to be overridden.
  virtual void directConnect(QcfEndpoint& peer);
  // Outgoing records are composed onto the shell's connection, and the
  // endpoint's protocol is registered with the shell.
  virtual void shellConnect(XmlShell& shell, const std::string& prefix);
  virtual void disconnect();
  // Carries calls into this endpoint's apartment; valid after checkApartmentFacility.
  virtual QcfProtocolBase* getSynchronizedQueue();
  virtual void internalApartmentConnect(QcfEndpoint& peer);
  virtual void apartmentConnect(QcfEndpoint& peer);
  virtual void checkApartmentFacility();
};

class QcfLoader;

class QcfService {
 public:
  virtual ~QcfService() = default;
  // Created on first use; the service keeps it.
  virtual QcfEndpoint* openEndpoint(const std::string& name) = 0;
  virtual void attach(QcfLoader& /*loader*/) {}
  virtual void detach(QcfLoader& /*loader*/) {}
};

class QcfServiceFactory {
 public:
  virtual ~QcfServiceFactory() = default;
  virtual std::unique_ptr<QcfService> createService(const std::string& className, QcfLoader& loader) = 0;
};

// What a started process leaves behind for its starter.
struct QcfProcessInformation {
  int pid = 0;
};

class QcfLoader {
 public:
  virtual ~QcfLoader() = default;
  virtual void registerServiceFactory(const std::string& className, std::unique_ptr<QcfServiceFactory> f) = 0;
  virtual void invokeMacro(std::unique_ptr<InvokeMacroRec> rec) = 0;
  virtual void invokeLoader(std::unique_ptr<InvokeLoaderRec> rec) = 0;
  virtual bool invokeProcess(std::unique_ptr<InvokeProcessRec> rec, QcfProcessInformation& info) = 0;
  // The listener's port, or -1.
  virtual int socketServerPort(const std::string& server, const std::string& listener) = 0;
  // The loader's shared execution context with one reference added for the caller.
  virtual ExecutionContext* primaryContext() = 0;
  virtual QcfLoaderEx* loaderEx() = 0;
  virtual ProcessArgs* processArgs() = 0;
};

// Handed to the process start-up and kept for the whole process.
class QcfBootstrapHandler {
 public:
  virtual ~QcfBootstrapHandler() = default;
  // Called once in every apartment by its loader service during start-up.
  virtual void registerServices(QcfLoader& loader) = 0;
  // The text of a script served by the program itself, or null to read the file.
  virtual std::unique_ptr<std::string> loadScriptResource(const std::string& name);
  // Releases one reference of the shared object, when one is given.
  virtual bool releaseHook(void* context, sharedobj* object, void* extra);
};

}  // namespace ks
