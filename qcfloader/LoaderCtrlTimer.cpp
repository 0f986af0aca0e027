// SetTimer and the apartment monitors.
#include "qcfloader/QcfLoaderCtrl.h"
#include "qcfloader/QcfLoaderSvc.h"

namespace ks {

void QcfLoaderCtrl::SetTimer(std::unique_ptr<SetTimerRec>) { tagNotAvailable("SetTimer"); }
void QcfLoaderCtrl::OpenApartmentMonitor(std::unique_ptr<OpenApartmentMonitorRec>) {
  tagNotAvailable("OpenApartmentMonitor");
}
void QcfLoaderCtrl::ConfigureApartmentMonitor(std::unique_ptr<ConfigureApartmentMonitorRec>) {
  tagNotAvailable("ConfigureApartmentMonitor");
}

// No monitor is ever stored while OpenApartmentMonitor is not available.
void stopMonitoredApartments(VariantAttributeMap&) {}

}  // namespace ks
