#pragma once
// Real X servers for tests: an Xvfb, or an Xorg with the dummy video driver where a test needs
// RandR outputs it can switch on, off and between modes. Each server gets a display number of its
// own and is ended, by its process id, when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ovindra::test {

class XServer {
 public:
  // Throws std::runtime_error when no server could be started.
  static XServer xvfb(int width, int height);
  static XServer xorg_dummy();

  XServer(XServer&& other) noexcept;
  XServer& operator=(XServer&&) = delete;
  ~XServer();

  // ":N", the name that XOpenDisplay and DISPLAY take.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

  // Runs a client program (xrandr, ffmpeg, …) against this server and waits for it; returns its
  // exit status, or -1 when it could not be run. Its output goes to `output` when given.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
  // `run({"xrandr", args...})`, throwing with xrandr's output when it fails.
  void xrandr(const std::vector<std::string>& args) const;

  // Ends the server now (a test of a vanished server); the destructor then has nothing to do.
  void kill_now();

 private:
  XServer(pid_t pid, std::string display, std::string scratch_dir)
      : pid_(pid), display_(std::move(display)), scratch_dir_(std::move(scratch_dir)) {}

  pid_t pid_ = -1;
  std::string display_;
  std::string scratch_dir_;  // Xorg's config and log; removed with the server
};

}  // namespace ovindra::test
