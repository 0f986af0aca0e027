#include "tools/siege/Child.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/files/PrivateFile.h"

namespace ks::siege {

namespace {

// `text` as one word of the shell, whatever it holds.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const std::string& out,
             const std::string& input, const std::map<std::string, std::string>& environment)
    : out_(out) {
  // The private writer makes the file (or refuses what is at its name);
  // the shell only appends to what it made.
  std::string error;
  const int fd = win::openPrivateFile(out, win::PrivateOpen::kTruncate, error);
  if (fd < 0) return;
  ::close(fd);
  // The environment the program alone is given is set in its shell, after
  // the shell has started: a library preloaded for the program is never
  // loaded into the shell. Nothing is put in the siege's own environment,
  // which other threads read.
  std::string script;
  for (const auto& [name, value] : environment) script += "export " + name + "=" + quoted(value) + "; ";
  script += "exec \"$0\" \"$@\" <" + quoted(input) + " >>" + quoted(out) + " 2>&1";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, program};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = win::CreateProcess(argv, 0);
}

Child::~Child() {
  if (process_ && running()) {
    win::TerminateProcess(*process_, 1);
    win::WaitForSingleObject(*process_, 10000);
  }
}

bool Child::running() const {
  win::DWORD code = 0;
  return process_ && win::GetExitCodeProcess(*process_, &code) && code == win::STILL_ACTIVE;
}

int Child::waitExit(int ms) {
  if (!process_ || win::WaitForSingleObject(*process_, static_cast<win::DWORD>(ms)) != win::WAIT_OBJECT_0) return -1;
  win::DWORD code = 0;
  win::GetExitCodeProcess(*process_, &code);
  return static_cast<int>(code);
}

}  // namespace ks::siege
