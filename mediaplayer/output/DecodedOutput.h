// What every decoder builds its output from: the "RawVideo" header that
// announces decoded pictures, and the sample that carries one picture with
// the input sample's identity and attached children.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks {

class MediaSegmentRec;
class MediaSampleRec;

// Codec "RawVideo", the header's Id (and Segment when asked), a copy of its
// SegMeta and an empty RawVideo child. A null header gives a bare one.
std::unique_ptr<MediaSegmentRec> newRawVideoSegment(const MediaSegmentRec* header, bool withSegment);

// Sets the RawVideo child's Format, Width and Height; true when any changed.
bool setRawVideo(MediaSegmentRec& segment, const char* format, std::int32_t width, std::int32_t height);

// A new sample with the picture as its body and T, Segment (and F when
// asked) of the input; the input's WM is checked and moved over, its DE and
// TmpOv moved over, so only the first picture of an input carries them.
std::unique_ptr<MediaSampleRec> newPictureSample(MediaSampleRec& input, const std::uint8_t* picture,
                                                 std::size_t size, bool copyKind);
// The same for an input whose WM has been checked already, whose body may
// be gone since (a decoder that hands a picture out after its input).
std::unique_ptr<MediaSampleRec> newPictureSampleOfChecked(MediaSampleRec& input, const std::uint8_t* picture,
                                                          std::size_t size, bool copyKind);

}  // namespace ks
