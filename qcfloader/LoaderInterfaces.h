// The small interfaces through which other modules and the socket layer reach
// a loader service beyond QcfLoader: running stored loader blocks, and
// finding its named shells. Implemented by QcfLoaderSvc; called on the
// thread of the loader's apartment.
#pragma once

#include <memory>
#include <string>

namespace ks {

class InvokeQcfLoaderRec;
class XmlShell;

// Marks the classes of the loader's own vocabulary; it has no operations.
class LoaderCommons {
 public:
  virtual ~LoaderCommons() = default;
};

class QcfLoaderEx {
 public:
  virtual ~QcfLoaderEx() = default;
  // Replays the record's stored loader tags on the primary control endpoint.
  virtual void invokeQcfLoader(std::unique_ptr<InvokeQcfLoaderRec> rec) = 0;
};

class Ldr_SocketServerSite {
 public:
  virtual ~Ldr_SocketServerSite() = default;
  // The shell registered under the name; raises "shell && \"Undefined Ldr_Shell\"".
  virtual XmlShell& shellFor(const std::string& name) = 0;
};

}  // namespace ks
