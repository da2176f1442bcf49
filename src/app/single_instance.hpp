#pragma once
// One running copy per user and profile: the first copy listens on a per-user Unix socket;
// a later launch connects, sends one wake-up byte and ends, and the first copy shows itself.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "base/expected.hpp"

namespace ovindra::app::single_instance {

// The listening socket; its file goes when the guard does.
class InstanceGuard {
 public:
  InstanceGuard(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  InstanceGuard(InstanceGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  InstanceGuard& operator=(InstanceGuard&&) = delete;
  ~InstanceGuard();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

struct AlreadyRunning {};
struct CheckFailed {
  std::string text;
};
using Outcome = std::variant<InstanceGuard, AlreadyRunning, CheckFailed>;

// The socket's path: $XDG_RUNTIME_DIR, else a 0700 folder of this user's own under /tmp.
// `environment` holds the variables to use (tests pass their own).
std::filesystem::path socket_path(const std::optional<std::string>& profile,
                                  const std::map<std::string, std::string>& environment);

Outcome acquire(const std::filesystem::path& socket_path);

// The "single-instance" thread, listening on a guard that outlives it. Ending it stops the
// thread; the guard's end then removes the socket, so nothing stale is left for the next start.
class Watcher {
 public:
  Watcher(const InstanceGuard& guard, std::function<void()> on_wake);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

 private:
  const InstanceGuard& guard_;
  std::thread thread_;
};

// Starts the watcher, which calls `on_wake` once per later launch of this user's; connections
// from other users are refused. The error is the reason when the thread cannot start; the guard
// still holds the socket then, so later launches find this copy and end.
Expected<std::unique_ptr<Watcher>, std::string> watch(const InstanceGuard& guard, std::function<void()> on_wake);

}  // namespace ovindra::app::single_instance
