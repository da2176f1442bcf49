/*
 * Starts a program for a test with its output and errors going to two files in a fresh folder, and
 * lets the test poll for its exit or for text it has written. The constructor throws unless the
 * child was started. wait_for alone collects the exit status and keeps it, and running and the
 * destructor build on that. The destructor ends the child's process group and deletes the folder,
 * so output has to be read while the object lives.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process_group.hpp"

extern char** environ;

namespace ovindra::test {

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> environment) {
  char pattern[] = "/tmp/zelvora-child-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for the child's output");
  folder_ = pattern;

  // A map leaves one entry per name, and the caller's value replaces an inherited one.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Split at the first equals sign: A=b=c becomes A with the value b=c.
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> env_texts;
  for (auto& [name, value] : merged) env_texts.push_back(name + "=" + value);
  // The pointers reach into env_texts and argv, so they are taken only once those vectors have
  // stopped growing.
  std::vector<char*> env_pointers, arg_pointers;
  for (auto& text : env_texts) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);
  for (auto& text : argv) arg_pointers.push_back(text.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads stdin gets end of file at once instead of the test's own input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const OwnGroup group;
  const int failed = ::posix_spawnp(&pid_, arg_pointers[0], &actions, group.get(), arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  if (running()) {
    signal_group(pid_, SIGTERM);
    if (!wait_for(std::chrono::seconds(5))) {
      signal_group(pid_, SIGKILL);
      wait_for(std::chrono::seconds(5));
    }
  }
  // Sent even after the child has exited, for processes it may have left in its group.
  signal_group(pid_, SIGKILL);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// Checks at least once, so a zero timeout is a plain poll. A child can be reaped only once, hence
// the kept status: exit code 3 gives 3, death by a signal gives -1.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

bool ChildProcess::running() { return !wait_for(std::chrono::milliseconds(0)); }

std::string ChildProcess::output() const { return read_file(folder_ / "out"); }
std::string ChildProcess::errors() const { return read_file(folder_ / "err"); }

// Rereads the whole file each time, so text written in pieces is found too. The child's exit does
// not cut the wait short.
bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace ovindra::test
