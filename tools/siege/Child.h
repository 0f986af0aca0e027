// A program the siege starts, its output in a file of the siege's folder,
// and what the siege reads back of its files. The output file is made by
// the private writer before the program starts, so the program only ever
// appends to a regular file of the user's, 0600, in a folder that is the
// user's alone. Made, used and destroyed on one thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/Process.h"

namespace ks::siege {

// What the file at `path` holds; empty when it cannot be read.
std::string fileText(const std::string& path);

class Child {
 public:
  // Starts `program` with `args`, its input read from `input`, its output
  // and errors appended to `out`, and `environment` added to the siege's
  // own (for it alone).
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& out,
        const std::string& input = "/dev/null", const std::map<std::string, std::string>& environment = {});
  // Kills it unless it has ended.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_ != nullptr; }
  int pid() const { return process_ ? static_cast<int>(process_->processId()) : -1; }
  bool running() const;
  // The exit status, or -1 while it runs after `ms`.
  int waitExit(int ms);
  std::string output() const { return fileText(out_); }

 private:
  std::string out_;
  std::unique_ptr<win::Process> process_;
};

}  // namespace ks::siege
