// What the tools that read files of media records tell their user about
// such a file and how to get one, at the end of their help.
#pragma once

namespace ks::tools {

inline constexpr const char kMediaRecordsHelp[] =
    "A file of media records (\".zur\") is a conversation stream of MediaSegment headers and MS\n"
    "samples, as a recorder sends them on a media connection. mediaplayer/tests/fixtures/pack-records.py\n"
    "in the source tree writes one from coded pictures or audio that ffmpeg writes and ffprobe's packet\n"
    "list (make-fixtures.sh and make-audio-fixtures.sh beside it show how); the *.zur files there and in\n"
    "its audio/ folder are examples. A file that is not one is refused, with what it is not and the byte\n"
    "at which reading stopped.";

}  // namespace ks::tools
