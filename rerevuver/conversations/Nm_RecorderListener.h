// What follows a recorder conversation's authorization: the stream
// conversations, the matrix viewers and the metadata query, which open
// their own media connections with the recorder's AuthorizeKey. Called on
// the recorder's apartment thread; a listener never owns the recorder.
#pragma once

namespace ks {

class Nm_Recorder;

class Nm_RecorderListener {
 public:
  virtual ~Nm_RecorderListener() = default;
  // After every UserAccess (and a Recorder record with an AuthKey): whether
  // the recorder granted access.
  virtual void onRecorderState(Nm_Recorder& recorder, bool authorized) = 0;
  // The recorder is being removed from its registry.
  virtual void onRecorderGone(Nm_Recorder& recorder) = 0;
};

}  // namespace ks
