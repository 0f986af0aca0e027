// The child modes shared by the process tests' own program and the small
// child program.
#pragma once

#include <string>
#include <vector>

namespace ks::proctest {

// Names the test program's pid for its children to watch: a child that
// starts slowly may find itself orphaned already, and would then wait for a
// parent change that never comes.
inline constexpr char kParentVariable[] = "KS_PROC_TEST_PARENT";

// Runs the mode in args[2] ("record", "record-sleep", "link") and gives the
// exit code.
int runChild(const std::vector<std::string>& args);

// This process's arguments as started.
std::vector<std::string> ownArgs();

}  // namespace ks::proctest
