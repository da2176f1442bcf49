#include "support/x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace ovindra::test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool display_taken(int number) {
  return std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
         std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number));
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Starts the server with `-displayfd` and waits until it has written its display number, which
// it does once it accepts connections. Returns the pid, or -1 when this display number failed.
pid_t start_on(std::vector<std::string> argv, int number) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  argv.push_back(":" + std::to_string(number));
  argv.push_back("-displayfd");
  argv.push_back(std::to_string(ready[1]));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end must survive exec under the number we passed; dup2 onto itself clears CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto args = c_strings(argv);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) {
    ::close(ready[0]);
    throw std::runtime_error("cannot run " + argv[0]);
  }

  std::string written;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (written.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{ready[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server closed the pipe: it gave up on this display
    written.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  if (written.find('\n') == std::string::npos) {
    stop_process(pid);
    return -1;
  }
  return pid;
}

struct Started {
  pid_t pid;
  std::string display;
};

Started start_any(const std::vector<std::string>& argv, const std::string& scratch_dir) {
  // Numbers derived from the pid keep parallel tests (and other suites' servers) apart.
  const int base = 3000 + static_cast<int>(::getpid() % 20000) * 3;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const int number = base + attempt;
    if (display_taken(number)) continue;
    const pid_t pid = start_on(argv, number);
    if (pid > 0) return {pid, ":" + std::to_string(number)};
  }
  if (!scratch_dir.empty()) std::filesystem::remove_all(scratch_dir);
  throw std::runtime_error("cannot start " + argv[0]);
}

const char* kDummyConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2304
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
)";

}  // namespace

XServer XServer::xvfb(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  auto started = start_any({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, "");
  return XServer(started.pid, std::move(started.display), "");
}

XServer XServer::xorg_dummy() {
  char pattern[] = "/tmp/zelvora-xorg-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string dir = pattern;
  std::ofstream(dir + "/xorg.conf") << kDummyConfig;
  std::filesystem::create_directory(dir + "/conf.d");
  auto started = start_any({"Xorg", "-config", dir + "/xorg.conf", "-configdir", dir + "/conf.d", "-logfile",
                            dir + "/Xorg.log", "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"},
                           dir);
  return XServer(started.pid, std::move(started.display), dir);
}

XServer::XServer(XServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      display_(std::move(other.display_)),
      scratch_dir_(std::exchange(other.scratch_dir_, {})) {}

XServer::~XServer() {
  kill_now();
  if (!scratch_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir_, ignored);
  }
}

void XServer::kill_now() { stop_process(std::exchange(pid_, -1)); }

int XServer::run(const std::vector<std::string>& argv, std::string* output) const {
  char pattern[] = "/tmp/zelvora-xclient-XXXXXX";
  const int out_fd = ::mkstemp(pattern);
  if (out_fd < 0) return -1;
  ::unlink(pattern);

  std::vector<std::string> env{"DISPLAY=" + display_};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 8) != "DISPLAY=") env.emplace_back(*e);
  std::vector<std::string> args(argv);
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  if (output != nullptr) {
    output->clear();
    ::lseek(out_fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_fd, buffer, sizeof buffer)) > 0;) output->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out_fd);
  if (spawned != 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void XServer::xrandr(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output;
  if (run(argv, &output) != 0) throw std::runtime_error("xrandr failed: " + output);
}

}  // namespace ovindra::test
