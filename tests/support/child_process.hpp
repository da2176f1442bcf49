#pragma once
// A program started by a test, with extra environment variables and its standard output and
// error collected into files. It runs in a process group of its own, which is ended when the
// object goes, with whatever the program started in it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovindra::test {

class ChildProcess {
 public:
  // `environment` is added to the test's own; throws std::runtime_error when the program cannot start.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> environment);
  ChildProcess(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The exit status once the program ended within the time; -1 after a signal.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  bool running();
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far
  // True once `text` appeared in the output within the time.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path folder_;
};

}  // namespace ovindra::test
