// SetTimer and the apartment monitors.
#include "kscore/logging/KsLog.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "qcfloader/apartments/Ldr_ApMon.h"
#include "qcfloader/apartments/LoaderTimer.h"
#include "qcfloader/interpreter/QcfLoaderCtrl.h"
#include "qcfloader/interpreter/QcfLoaderSvc.h"

namespace ks {

void QcfLoaderCtrl::SetTimer(std::unique_ptr<SetTimerRec> rec) {
  const std::string key = "LoaderTimer:" + rec->Timer;
  auto timer = std::make_unique<LoaderTimer>(std::move(rec), *this);
  timer->start();
  // The timer stored under the name before goes, and stops with it.
  svc_.table().replace(key, std::make_unique<VariantAttributeT<LoaderTimer>>(std::move(timer)));
}

void QcfLoaderCtrl::OpenApartmentMonitor(std::unique_ptr<OpenApartmentMonitorRec> rec) {
  // The child names the watched apartment; without it there is nothing to
  // watch or start.
  if (!rec->OpenApartment)
    KS_FAIL_LOG(loaderLogger(), "OpenApartment.get() && \"OpenApartmentMonitor needs an OpenApartment\"", *rec);
  const std::string key = "ApMon:" + rec->Name;
  auto monitor = std::make_unique<Ldr_ApMon>(std::move(rec), current_);
  monitor->init();
  svc_.table().replace(key, std::make_unique<VariantAttributeT<Ldr_ApMon>>(std::move(monitor)));
}

void QcfLoaderCtrl::ConfigureApartmentMonitor(std::unique_ptr<ConfigureApartmentMonitorRec> rec) {
  Ldr_ApMon* monitor = svc_.table().findObject<Ldr_ApMon>("ApMon:" + rec->Name);
  if (!monitor) KS_FAIL("obj");
  monitor->configure(std::move(rec));
}

}  // namespace ks
