/*
 * Builds the segment that describes decoded pictures and the samples that carry them. A decoder
 * makes the segment once, updates it through setRawVideo as sizes change, and wraps each picture
 * with what it takes from the input sample.
 */
#include "mediaplayer/output/DecodedOutput.h"

#include "mediaplayer/common/Body.h"
#include "mediaplayer/common/MediaRecords.h"
#include "mediaplayer/digest/SampleDigest.h"

namespace ks {

std::unique_ptr<MediaSegmentRec> newRawVideoSegment(const MediaSegmentRec* header, bool withSegment) {
  std::unique_ptr<MediaSegmentRec> seg = newMediaSegmentRec();
  if (header) {
    if (header->SegMeta) seg->SegMeta.reset(header->SegMeta->clone());
    seg->Id = header->Id;
    if (withSegment) seg->Segment = header->Segment;
  }
  seg->Codec = "RawVideo";
  seg->RawVideo.reset(newRawVideoRec());
  return seg;
}

bool setRawVideo(MediaSegmentRec& segment, const char* format, std::int32_t width, std::int32_t height) {
  if (!segment.RawVideo) segment.RawVideo.reset(newRawVideoRec());
  RawVideoRec& rv = *segment.RawVideo;
  // Compared before the fields are overwritten, so that a caller can announce the segment only
  // when the result is true.
  const bool changed = rv.Format != format || rv.Width != width || rv.Height != height;
  rv.Format = format;
  rv.Width = width;
  rv.Height = height;
  return changed;
}

std::unique_ptr<MediaSampleRec> newPictureSample(MediaSampleRec& input, const std::uint8_t* picture,
                                                 std::size_t size, bool copyKind) {
  // The check has to come before the next call, which takes the WM out of the input.
  if (input.WM) watermarkSample(input, true);
  return newPictureSampleOfChecked(input, picture, size, copyKind);
}

std::unique_ptr<MediaSampleRec> newPictureSampleOfChecked(MediaSampleRec& input, const std::uint8_t* picture,
                                                          std::size_t size, bool copyKind) {
  std::unique_ptr<MediaSampleRec> out = newMediaSampleRec();
  // Released, not copied: a second picture made from the same input finds null here and goes
  // without.
  if (input.WM) out->WM.reset(input.WM.release());
  out->T = input.T;
  out->Segment = input.Segment;
  if (copyKind) out->F = input.F;
  if (input.DE) out->DE.reset(input.DE.release());
  if (input.TmpOv) out->TmpOv.reset(input.TmpOv.release());
  setBody(out->body, picture, size);
  return out;
}

}  // namespace ks
