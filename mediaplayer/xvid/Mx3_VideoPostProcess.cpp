/*
 * Filters interlaced luma into per-thread scratch memory and copies it back over the picture.
 * initDeinterlaceBuf has to run first for an interlaced header, since deinterlace does nothing
 * while buffer_ is null. The destructor releases the reservation under the same owner pointer.
 */
#include "mediaplayer/xvid/Mx3_VideoPostProcess.h"

#include <cstring>

#include "domainschema/RawVideoFormat.h"
#include "mediaplayer/common/MediaPlayerLog.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/common/ThreadScratch.h"
#include "nvrshared/RegKey.h"
#include "platform/imaging/Deinterlace.h"

namespace ks {
namespace {

// Absent counts as 0.
std::int32_t disableDeinterlace() {
  return openRegKey("HKEY_CURRENT_USER", "Software\\Vantorel\\ZUR\\LocalConsole")->getInt("DisableDeinterlace");
}

}  // namespace

Mx3_VideoPostProcess::~Mx3_VideoPostProcess() {
  if (buffer_) buffer_->release(this);
}

void Mx3_VideoPostProcess::initDeinterlaceBuf(const MediaSegmentRec* header, int width, int height) {
  // The setting is read here and not per picture, so a change takes effect at the next call, which
  // the stream decoder makes on a new size.
  enabled_ = disableDeinterlace() == 0;
  LOG4CPLUS_INFO(mediaPlayerLogger(), "[dint] initDeinterlaceBuf " << (enabled_ ? 1 : 0));
  if (header && header->Interlaced && enabled_) {
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    LOG4CPLUS_INFO(mediaPlayerLogger(), width << "x" << height << " = " << bytes);
    buffer_ = &Mx3_ThreadSpecific::instance();
    buffer_->reserve(this, bytes);
  }
}

void Mx3_VideoPostProcess::deinterlace(const MediaSegmentRec* header, const RawVideoRec* rawVideo, std::uint8_t* frame,
                                       int stride) {
  if (!enabled_ || !header || !rawVideo || !header->Interlaced || !buffer_ || rawVideoFormatOf(rawVideo->Format) != RawVideoFormat::kYV12) return;
  const int w = rawVideo->Width, h = rawVideo->Height;
  const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::uint8_t* scratch = buffer_->reserve(this, bytes);
  ipp::ippiDeinterlaceFilterCAVT_8u_C1R(frame, stride, scratch, w, 20, {w, h});
  // Copied as one block, which is right only while stride equals w, as with the stream decoder's
  // packed rows.
  std::memcpy(frame, scratch, bytes);
}

}  // namespace ks
