/*
 * One process-wide atomic flag that starts false and can only be switched on.
 */
#include "rerevuver/base/UserNotices.h"

#include <atomic>

namespace ks {
namespace {

std::atomic<bool> leftToTheProgram{false};

}  // namespace

void leaveUserNoticesToTheProgram() { leftToTheProgram = true; }

bool userNoticesLeftToTheProgram() { return leftToTheProgram; }

}  // namespace ks
