#include "support/keyring_session.hpp"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "support/child_process.hpp"

namespace ovindra::testing {

struct KeyringSession::Process {
  test::ChildProcess child;
};

KeyringSession::KeyringSession(const std::filesystem::path& home) : home_(home) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  // Once gnome-keyring holds the Secret Service's name, the shell prints its own process id, the
  // daemon's and the bus address, then becomes a sleep that holds the session: when it ends,
  // dbus-run-session ends the bus, and gnome-keyring leaves with it.
  const std::string script =
      "printf zelvora-test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null || exit 1; "
      "for try in $(seq 100); do keyring=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus "
      "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets "
      "2>/dev/null) && break; sleep 0.1; done; [ -n \"$keyring\" ] || exit 1; "
      "echo \"$$ ${keyring##* } $DBUS_SESSION_BUS_ADDRESS\"; exec sleep 3600";
  process_.reset(new Process{test::ChildProcess(
      {"dbus-run-session", "--", "sh", "-c", script},
      {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()},
       {"XDG_RUNTIME_DIR", (home / "run").string()}, {"XDG_CONFIG_HOME", (home / "config").string()}})});
  if (!process_->child.wait_for_output("unix:", std::chrono::seconds(20)))
    throw std::runtime_error("the keyring session did not start: " + process_->child.errors());
  std::istringstream line(process_->child.output());
  line >> holder_pid_ >> keyring_pid_ >> address_;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

KeyringSession::~KeyringSession() {
  resume();  // a stopped daemon would not see its bus go
  if (holder_pid_ > 0) ::kill(holder_pid_, SIGTERM);
  process_->child.wait_for(std::chrono::seconds(10));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void KeyringSession::pause() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGSTOP);
}

void KeyringSession::resume() {
  if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGCONT);
}

std::map<std::string, std::string> KeyringSession::environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

void without_secret_service(const std::filesystem::path& folder) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-such-bus").string()).c_str(), 1);
}

}  // namespace ovindra::testing
