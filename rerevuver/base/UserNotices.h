// The few things the engine tells the user of a script at WARN because
// nothing else would: a recorder out of reach, a login it refuses, windows
// that no display shows. A program that tells its user of them in its own
// words (zur-live) leaves them to itself, so its console does not say them
// twice; the log keeps the engine's INFO lines either way. Any thread.
#pragma once

namespace ks {

// Once, before the engine runs.
void leaveUserNoticesToTheProgram();
bool userNoticesLeftToTheProgram();

}  // namespace ks
