// Hand-written behaviour of the live-view records.
#include "rerevuver/schema/LiveView.gen.h"

namespace ks {

void NMSetPanoViewRec_Impl::collectAttributes(AttributeCollector& collector) {
  // The inline panorama view's Id is written before the record's own: when
  // both are set, one element would carry "Id" twice, which no XML parser
  // accepts. The record's own Id names the viewer and is the one a reader
  // takes, so the inline one is left out.
  if (Id.empty() || !PanoView || PanoView->Id.empty()) {
    NMSetPanoViewRec::collectAttributes(collector);
    return;
  }
  std::string inner = std::move(PanoView->Id);
  PanoView->Id.clear();
  NMSetPanoViewRec::collectAttributes(collector);
  PanoView->Id = std::move(inner);
}

}  // namespace ks
