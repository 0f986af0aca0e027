/*
 * Makes DIB sections only through a factory, so a caller never holds one before init returned.
 */
#include "rerevuver/render/Nm_DibSection.h"

#include "rerevuver/base/RerEvuverLog.h"

namespace ks {

Nm_DibSection::Nm_DibSection() : Wtk_DibSectionImpl(rerevuverLogger(), "RerEvuver") {}

std::unique_ptr<Nm_DibSection> Nm_DibSection::create(const DibConfig& config) {
  // std::make_unique cannot call the private constructor; owned already, the section is freed if
  // init throws.
  std::unique_ptr<Nm_DibSection> dib(new Nm_DibSection);
  dib->init(config);
  return dib;
}

}  // namespace ks
