#pragma once
// One Xlib connection whose protocol errors are recorded for it and whose loss is only marked:
// neither ever ends the process (utils/x11_errors.hpp).

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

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
  bool lost() const;

  // Waits until the server has handled every request sent so far, then reports the first X error
  // since the last check as a Platform error "<label>: <X's text> (X error N)".
  Result<void> check(std::string_view label);
  // The same without the round trip.
  std::optional<base::AppError> take_error(std::string_view label);

 private:
  Connection(Display* display, std::string name) : display_(display), name_(std::move(name)) {}

  Display* display_;
  std::string name_;
};

}  // namespace ovindra::capture::x11
