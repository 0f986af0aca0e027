#include "testpeer/recorder/Transcript.h"

#include "kscore/base/AssertionException.h"
#include "kscore/conversation/QcfComposerImpl.h"
#include "platform/files/PrivateFile.h"
#include "testpeer/PeerLog.h"

namespace ks::peer {

Transcript::Transcript(const std::string& path) {
  if (path.empty()) return;
  // What clients sent, logins among them: the user's alone, opened where
  // it grows as tests read it, never through a link nor into a fifo.
  std::string why;
  file_ = win::openPrivateStream(path, why);
  if (!file_) KS_FAIL_LOG(peerLogger(), "transcript", path << ": " << why);
}

Transcript::~Transcript() {
  if (file_) std::fclose(file_);
}

void Transcript::record(int connection, const XtagHandler& element) {
  if (!file_) return;
  std::string text = XmlOutput(element, XmlOutput::Texts::kWhole).text();
  // One element a line, whatever its text holds.
  for (char& ch : text)
    if (ch == '\n' || ch == '\r') ch = ' ';
  std::fprintf(file_, "c%d %s\n", connection, text.c_str());
  // Read by tests while the recorder runs.
  std::fflush(file_);
}

}  // namespace ks::peer
