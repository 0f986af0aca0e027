// The table of conversation classes a script or the control can open by
// name. It lives above the conversations it names, so that the registry and
// the conversations below include none of them.
#include "kscore/base/ObjectFactory.h"
#include "rerevuver/conversations/Nm_ConvRegistry.h"
#include "rerevuver/conversations/Nm_Recorder.h"
#include "rerevuver/events/Nm_EventManagerTester.h"
#include "rerevuver/streams/Nm_Stream.h"
#include "rerevuver/viewers/Nm_MatrixViewer.h"
#include "rerevuver/viewers/Nm_MatrixViewer2.h"
#include "rerevuver/viewers/Nm_MatrixViewer3.h"
#include "rerevuver/windows/Nm_Window.h"

namespace ks {
namespace {

template <typename Class>
void add(NmConvFactoryManager& m, const char* name) {
  m.registerFactory(name, std::make_unique<DefaultObjectFactoryT<Nm_Conv, Class>>());
}

}  // namespace

void addBuiltInConversations(NmConvFactoryManager& m) {
  add<Nm_Recorder>(m, "Recorder");
  add<Nm_Stream>(m, "Stream");
  add<Nm_Window>(m, "Window");
  add<Nm_MatrixViewer>(m, "MatrixViewer");
  add<Nm_MatrixViewer2>(m, "MatrixViewer2");
  add<Nm_MatrixViewer3>(m, "MatrixViewer3");
  add<Nm_EventManagerTester>(m, "EventManagerTester");
}

}  // namespace ks
