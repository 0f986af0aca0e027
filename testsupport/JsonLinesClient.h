// A program that takes one JSON call a line on standard input and prints one
// JSON object a line (tavrel-cli, host-demo), run by a test: its input is a
// pipe the test writes lines to as it goes, its output a file read back as
// JSON lines. The program is killed (SIGKILL) with the object; every wait
// has a limit. Used on the test's thread; header-only (JSON comes from
// nlohmann_json, which the test program links).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProgram.h"
#include "testsupport/TempDir.h"

namespace ks::test {

class JsonLinesClient {
 public:
  using Json = nlohmann::ordered_json;

  // Runs `program` (a path beside the test program, "tools/tavrel-cli") with
  // "--wait waitMs"; its input and output are files `name`.in and `name`.out
  // of `temp`.
  JsonLinesClient(const TempDir& temp, const std::string& name, int waitMs,
                  const std::string& program = "tools/tavrel-cli") {
    fifo_ = temp.path(name + ".in");
    ::mkfifo(fifo_.c_str(), 0600);
    // Read and write, so opening does not wait for the reader.
    fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    program_ = std::make_unique<ChildProgram>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec \"$0\" --wait \"$1\" <\"$2\"", besideTestProgram(program),
                                 std::to_string(waitMs), fifo_},
        temp.path(name + ".out"));
  }
  ~JsonLinesClient() { close(); }
  JsonLinesClient(const JsonLinesClient&) = delete;
  JsonLinesClient& operator=(const JsonLinesClient&) = delete;

  void send(const Json& call) { sendText(call.dump() + "\n"); }
  // Any text, in one write: lines that are no call, many lines at once.
  void sendText(const std::string& text) {
    EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void kill() { program_.reset(); }
  ChildProgram& program() { return *program_; }
  std::string output() const { return program_ ? program_->output() : std::string(); }

  // Every JSON line printed so far.
  std::vector<Json> lines() const {
    std::vector<Json> out;
    std::istringstream in(output());
    for (std::string line; std::getline(in, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.is_object()) out.push_back(std::move(j));
    }
    return out;
  }
  // The lines whose `key` (call, page or event) is `value` and whose
  // properties (when given) hold `props`.
  std::vector<Json> find(const std::string& key, const std::string& value, const Json& props = Json::object()) const {
    std::vector<Json> out;
    for (Json& j : lines()) {
      if (!j.contains(key) || j[key] != value) continue;
      bool all = true;
      for (auto& [k, v] : props.items()) all = all && j.contains("props") && j["props"].contains(k) && j["props"][k] == v;
      if (all) out.push_back(std::move(j));
    }
    return out;
  }
  bool waitFor(const std::string& key, const std::string& value, const Json& props = Json::object(),
               std::size_t n = 1) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (find(key, value, props).size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  std::optional<Json> result(const std::string& method) const {
    auto found = find("call", method);
    if (found.empty()) return std::nullopt;
    return found.back();
  }

 private:
  // A sanitized server that starts a recorder's pictures was seen to take ten
  // times its quiet time on a loaded machine.
  static constexpr int kWaitSeconds = 60;

  std::string fifo_;
  int fd_ = -1;
  std::unique_ptr<ChildProgram> program_;
};

}  // namespace ks::test
