#include "app/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/error.hpp"

namespace ovindra::app::single_instance {

namespace {

constexpr const char* kSocketName = "app.zelvora.ovindra.instance.";

struct Fd {
  int value = -1;
  ~Fd() {
    if (value >= 0) ::close(value);
  }
  int release() { return std::exchange(value, -1); }
};

std::string last_error(const char* action) { return std::string(action) + ": " + base::errno_text(errno); }

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The socket's folder must be ours alone, or another user could stand in for the running copy.
std::optional<std::string> ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error("cannot create the runtime folder");
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return last_error("cannot inspect the runtime folder");
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
    return "the runtime folder " + folder.string() + " is not a private folder of this user";
  return std::nullopt;
}

bool wake_running_copy(const sockaddr_un& address) {
  Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (fd.value < 0) return false;
  if (::connect(fd.value, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
  const char wake = 1;
  return ::send(fd.value, &wake, 1, MSG_NOSIGNAL) == 1;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

void watch_loop(const InstanceGuard& guard, const std::function<void()>& on_wake) {
  for (;;) {
    Fd peer{::accept4(guard.fd(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (peer.value < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!peer_is_this_user(peer.value)) continue;
    char wake = 0;
    if (::recv(peer.value, &wake, 1, 0) == 1) on_wake();
  }
}

}  // namespace

InstanceGuard::~InstanceGuard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::filesystem::path socket_path(const std::optional<std::string>& profile,
                                  const std::map<std::string, std::string>& environment) {
  const std::string name = kSocketName + profile.value_or("default");
  if (auto runtime = environment.find("XDG_RUNTIME_DIR"); runtime != environment.end() && !runtime->second.empty())
    return std::filesystem::path(runtime->second) / name;
  return std::filesystem::path("/tmp") / ("app.zelvora.ovindra-" + std::to_string(::getuid())) / name;
}

Outcome acquire(const std::filesystem::path& path) {
  if (auto problem = ensure_private_folder(path.parent_path())) return CheckFailed{*problem};
  const auto address = address_of(path);
  if (!address) return CheckFailed{"the socket path " + path.string() + " is too long"};

  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (fd.value < 0) return CheckFailed{last_error("cannot create the instance socket")};
    if (::bind(fd.value, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      ::chmod(path.c_str(), 0600);
      if (::listen(fd.value, 8) != 0) return CheckFailed{last_error("cannot listen on the instance socket")};
      return InstanceGuard(fd.release(), path);
    }
    if (errno != EADDRINUSE) return CheckFailed{last_error("cannot bind the instance socket")};
    if (wake_running_copy(*address)) return AlreadyRunning{};
    // Nobody listens: a copy that ended without cleaning up left the file behind.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return CheckFailed{last_error("cannot remove a stale instance socket")};
  }
  return CheckFailed{"the instance socket is taken and nobody answers on it"};
}

Watcher::Watcher(const InstanceGuard& guard, std::function<void()> on_wake)
    : guard_(guard), thread_([this, on_wake = std::move(on_wake)] {
        pthread_setname_np(pthread_self(), "single-instance");
        watch_loop(guard_, on_wake);
      }) {}

Watcher::~Watcher() {
  // A shut listening socket fails the waiting accept, which ends the loop.
  ::shutdown(guard_.fd(), SHUT_RDWR);
  thread_.join();
}

Expected<std::unique_ptr<Watcher>, std::string> watch(const InstanceGuard& guard, std::function<void()> on_wake) {
  try {
    return std::make_unique<Watcher>(guard, std::move(on_wake));
  } catch (const std::system_error& error) {
    return unexpected(std::string(error.what()));
  }
}

}  // namespace ovindra::app::single_instance
