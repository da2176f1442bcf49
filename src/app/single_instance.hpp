#pragma once
// One running copy per user and profile: the first copy listens on a per-user Unix socket;
// a later launch connects, sends one wake-up byte and ends, and the first copy shows itself.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ovindra::app::single_instance {

// The listening socket, held for the life of the process.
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

// Starts the "single-instance" thread, which calls `on_wake` once per later launch of this
// user's; connections from other users are refused. Returns the reason when the thread cannot start.
std::optional<std::string> watch(InstanceGuard guard, std::function<void()> on_wake);

}  // namespace ovindra::app::single_instance
