// The small child program of the process tests. The tests' own program is
// large and sanitized and takes seconds to start on a loaded machine, longer
// than the monitor waits the tests set; this one starts at once.
#include "qcfloader/tests/services/ProcessChildModes.h"

int main(int argc, char** argv) { return ks::proctest::runChild(std::vector<std::string>(argv, argv + argc)); }
