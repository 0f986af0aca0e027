// The port a recorder listens on when nothing says otherwise, for its
// control and media connections alike: the one default of every program
// that reaches or serves a recorder, so none of them needs a port given
// to talk to the others.
#pragma once

namespace ks {

inline constexpr int kRecorderPort = 3557;

}  // namespace ks
