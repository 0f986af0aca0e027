#include "domainschema/DomainSchema.h"

#include "domainschema/EventRecords.gen.h"
#include "domainschema/MediaQuery.gen.h"
#include "domainschema/MediaRecords.gen.h"
#include "domainschema/MediaTransfer.gen.h"

namespace ks {

void registerDomainSchema(XtagRegistrar& registrar) {
  registerMediaQuery(registrar);
  registerMediaTransfer(registrar);
  registerMediaRecords(registrar);
  registerEventRecords(registrar);
}

}  // namespace ks
