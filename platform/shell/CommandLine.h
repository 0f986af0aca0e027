// Splits a command line into arguments the way the Windows shell's
// CommandLineToArgvW does, for programs whose callers hand them one line of
// UTF-16 text. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ks::win {

// Arguments are separated by spaces and tabs outside quotes. The first is
// the program: it ends at the next space or tab, or, when it begins with a
// quote, at the next quote; backslashes in it are plain characters. In the
// others, 2n backslashes before a quote give n backslashes and the quote
// starts or ends a quoted part; 2n+1 give n backslashes and a literal quote;
// a doubled quote inside a quoted part gives one quote and ends the part;
// backslashes before anything else are plain. An empty line gives one
// argument, the running program's path.
std::vector<std::u16string> CommandLineToArgvW(std::u16string_view line);

}  // namespace ks::win
