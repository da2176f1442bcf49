/*
 * Runs an Xvfb process for a test and reads its input state back. The constructor tries display
 * numbers in turn; start_server forks, executes Xvfb and waits on a pipe until the server reports
 * that it accepts clients, so a probe can connect as soon as construction is done. kill_now ends
 * the server early or from the destructor.
 */
#include "xvfb.hpp"

#include <X11/XKBlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "utils/x11_errors.hpp"

namespace ovindra::test {

namespace {

// Starts Xvfb on `number` and waits for it to say it is ready; -1 when it gave up (the
// number is taken, most likely).
pid_t start_server(int number, int width, int height) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Everything the child needs is prepared before the fork: it may only exec.
  const std::string display = ":" + std::to_string(number);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string ready_fd = std::to_string(ready[1]);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server outlives a test that crashed
    // The write end must survive the exec, since Xvfb reports through it; the read end still
    // closes there.
    fcntl(ready[1], F_SETFD, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           "-displayfd", ready_fd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this copy left open, read would not see end of file when Xvfb quits, and a failed start
  // would take the full 10 seconds.
  close(ready[1]);
  // Xvfb writes its display number once it accepts clients; end of file means it quit.
  std::string said;
  pollfd watch{ready[0], POLLIN, 0};
  char chunk[32];
  // The number may arrive in pieces, so reading goes on until the newline. Ten seconds without
  // data also end the loop and count as a failure.
  while (said.find('\n') == std::string::npos && poll(&watch, 1, 10000) > 0) {
    const ssize_t got = read(ready[0], chunk, sizeof chunk);
    if (got <= 0) break;
    said.append(chunk, static_cast<std::size_t>(got));
  }
  close(ready[0]);
  if (said.find('\n') != std::string::npos) return pid;
  // A child that has already quit keeps its pid until waitpid, so the signal cannot hit another
  // process.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

Xvfb::Xvfb(int width, int height) {
  // Spreads test processes over the numbers: pid 12345 starts at 2000 + 12345 * 3 = 39035 and goes
  // up to 39054. Nearby pids share part of their ranges, so a taken number just moves on to the
  // next.
  const int first = 2000 + static_cast<int>(getpid() % 20000) * 3;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int number = first + attempt;
    pid_ = start_server(number, width, height);
    if (pid_ > 0) {
      display_ = ":" + std::to_string(number);
      return;
    }
  }
  throw std::runtime_error("cannot start Xvfb");
}

Xvfb::~Xvfb() { kill_now(); }

void Xvfb::kill_now() {
  // Makes a second call harmless, as when the destructor follows a test's own kill.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Reaps the child and returns only once it is gone, so later requests find no server.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

XProbe::XProbe(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open " + display);
  // Tests end servers under it.
  utils::x11::watch_errors(display_);
}

XProbe::~XProbe() {
  XCloseDisplay(display_);
  utils::x11::forget_errors(display_);
}

XProbe::Pointer XProbe::pointer() {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask);
  return {root_x, root_y, mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)};
}

bool XProbe::key_down(unsigned int keycode) {
  char keys[32];
  XQueryKeymap(display_, keys);
  // Keycode 105 is bit 1 of byte 13.
  return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

unsigned long XProbe::keysym_of(unsigned int keycode) {
  return XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0);
}

void XProbe::record_events() {
  XSelectInput(display_, DefaultRootWindow(display_),
               ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
  // Waits until the server has handled the selection; input sent by another connection could
  // otherwise overtake it and go unrecorded.
  XSync(display_, False);
}

std::optional<XEvent> XProbe::next_event(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!XPending(display_)) {
    // Recomputed each round, because data on the socket need not be an event and must not restart
    // the timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watch{ConnectionNumber(display_), POLLIN, 0};
    poll(&watch, 1, static_cast<int>(left.count()));
  }
  XEvent event;
  XNextEvent(display_, &event);
  return event;
}

void XProbe::pause() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

}  // namespace ovindra::test
