// What a thread viewer needs of the object it lives in (a worker
// apartment's Nm_Thread, or a preview on a conversation's thread): the
// device group of its thread, its frame decoders and the way back to the
// conversation. Called on that thread only.
#pragma once

#include <memory>
#include <string>

namespace ks {

class MatrixDecoder;
class MatrixDecoderSite;
class MX_DecodeStreamRec;
class NMApartmentProtocol;
class Nm_DeviceGroup;

class Nm_ThreadViewerSite {
 public:
  virtual ~Nm_ThreadViewerSite() = default;
  virtual Nm_DeviceGroup& deviceGroup() = 0;
  // An opened frame decoder for the configuration, reporting to `site`.
  virtual std::unique_ptr<MatrixDecoder> createDecoder(std::unique_ptr<MX_DecodeStreamRec> config,
                                                       MatrixDecoderSite* site) = 0;
  // Where feedback for the conversation goes.
  virtual NMApartmentProtocol& backChannel() = 0;
  // The pictures of `viewer`'s stream were refused (`why`): its decoder is
  // gone, and its conversation must hear of it, which closes it.
  virtual void picturesRefused(const std::string& viewer, const std::string& why) = 0;
};

}  // namespace ks
