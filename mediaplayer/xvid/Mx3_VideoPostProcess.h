// Deinterlacing of the luma plane of decoded interlaced pictures, in the
// thread's scratch buffer, unless the "DisableDeinterlace" registry value
// turns it off. Part of a decoder; its thread only.
#pragma once

#include <cstdint>

namespace ks {

class MediaSegmentRec;
class RawVideoRec;
class Mx3_ThreadSpecific;

class Mx3_VideoPostProcess {
 public:
  Mx3_VideoPostProcess() = default;
  // What it reserved of its thread's scratch goes with it.
  ~Mx3_VideoPostProcess();
  Mx3_VideoPostProcess(const Mx3_VideoPostProcess&) = delete;
  Mx3_VideoPostProcess& operator=(const Mx3_VideoPostProcess&) = delete;

  // Reads the registry value again; takes the scratch buffer when the
  // header says the pictures are interlaced.
  void initDeinterlaceBuf(const MediaSegmentRec* header, int width, int height);
  // Filters the luma plane of a "YV12/P3" picture in place.
  void deinterlace(const MediaSegmentRec* header, const RawVideoRec* rawVideo, std::uint8_t* frame, int stride);

 protected:
  Mx3_ThreadSpecific* buffer_ = nullptr;
  bool enabled_ = true;
};

}  // namespace ks
