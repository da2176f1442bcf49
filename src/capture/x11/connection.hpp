#pragma once
// One Xlib connection. X protocol errors are recorded for the connection they belong to, and a lost
// connection is only marked: neither ever ends the process (Xlib's own handlers would).

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.hpp"

namespace ovindra::capture::x11 {

class Connection {
 public:
  // `name` "" opens the display that DISPLAY names.
  static Result<std::shared_ptr<Connection>> open(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  const std::string& name() const { return name_; }
  // After this, no Xlib call may be made on the connection.
  bool lost() const { return lost_.load(); }

  // Waits until the server has handled every request sent so far, then reports the first X error
  // since the last check as a Platform error "<label>: <X's text> (X error N)".
  Result<void> check(std::string_view label);
  // The first X error since the last call, taken without a round trip.
  std::optional<app::AppError> take_error(std::string_view label);

 private:
  Connection(Display* display, std::string name) : display_(display), name_(std::move(name)) {}
  static int on_error(Display* display, XErrorEvent* event);
  static void on_io_exit(Display* display, void* connection);

  Display* display_;
  std::string name_;
  std::atomic<bool> lost_{false};
  std::mutex error_mutex_;
  std::optional<XErrorEvent> first_error_;
};

}  // namespace ovindra::capture::x11
