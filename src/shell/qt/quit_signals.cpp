#include "shell/qt/quit_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <csignal>

namespace ovindra::shell::qt {

namespace {

int pipe_fds[2] = {-1, -1};

extern "C" void on_quit_signal(int number) {
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const auto written = ::write(pipe_fds[1], &byte, 1);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(const char*)> on_signal) : on_signal_(std::move(on_signal)) {
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char number = 0;
    while (::read(pipe_fds[0], &number, 1) == 1) on_signal_(number == SIGINT ? "SIGINT" : "SIGTERM");
  });
}

QuitSignals::~QuitSignals() {
  if (!notifier_) return;
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  for (int& fd : pipe_fds) fd = (::close(fd), -1);
}

}  // namespace ovindra::shell::qt
