// The media records the decoders read and write, in one place: stream
// headers (MediaSegment with RawVideo, VideoHeader, SegMeta), samples (MS
// with Marker, WM, DE, TmpOv) and the decode-stream configuration.
#pragma once

#include "domainschema/MediaRecords.gen.h"
#include "kscore/conversation/QcfComposerImpl.h"  // the log form of records
#include "mediaplayer/schema/DecodeStreamRecords.gen.h"
