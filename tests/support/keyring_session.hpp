#pragma once
// A session bus with gnome-keyring on it, started by the test under dbus-run-session in a home
// folder of its own, its login keyring unlocked with a test password. While it runs, the test
// process's DBUS_SESSION_BUS_ADDRESS points to it.
//
// libsecret keeps its first bus connection for the life of the process, so a process uses one
// session at most: start it once, before anything asks the Secret Service.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace ovindra::testing {

class KeyringSession {
 public:
  explicit KeyringSession(const std::filesystem::path& home);
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  const std::string& bus_address() const { return address_; }
  // What a child process needs to reach the same keyring.
  std::map<std::string, std::string> environment() const;

  // A keyring that does not answer: its daemon is stopped until resume().
  void pause();
  void resume();

 private:
  struct Process;
  std::unique_ptr<Process> process_;
  std::string address_;
  int holder_pid_ = -1;   // the shell that keeps the session alive
  int keyring_pid_ = -1;  // gnome-keyring-daemon, which left the shell's process group
  std::filesystem::path home_;
};

// Points the process at a bus that does not exist, so that nothing reaches a Secret Service.
void without_secret_service(const std::filesystem::path& folder);

}  // namespace ovindra::testing
