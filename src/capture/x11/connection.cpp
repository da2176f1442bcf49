/*
 * Opens an X connection, has its errors watched from the start, and turns recorded errors or a
 * lost link into results. The destructor stops the watch and then closes the display, or only the
 * socket once the link is lost. `check` and `take_error` share the record kept per display in
 * `utils::x11`.
 */
#include "capture/x11/connection.hpp"

#include <unistd.h>

#include <cstdlib>

#include "utils/x11_errors.hpp"

namespace ovindra::capture::x11 {

Result<std::shared_ptr<Connection>> Connection::open(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    return unexpected(base::AppError::platform(std::string("cannot connect to the X display \"") +
                                              (shown ? shown : "") + "\""));
  }
  utils::x11::watch_errors(display);
  // The constructor is private, so `std::make_shared` could not reach it.
  return std::shared_ptr<Connection>(new Connection(display, XDisplayString(display)));
}

Connection::~Connection() {
  // Asked while the display is still watched, since `forget_errors` comes next.
  const bool broken = lost();
  utils::x11::forget_errors(display_);
  if (broken) {
    // A connection that broke is left with its display lock taken: an Xlib call from another
    // thread would wait forever. Only its socket is given back.
    ::close(ConnectionNumber(display_));
    return;
  }
  XCloseDisplay(display_);
}

bool Connection::lost() const { return utils::x11::connection_lost(display_); }

Result<void> Connection::check(std::string_view label) {
  if (!lost()) XSync(display_, False);
  if (auto error = take_error(label)) return unexpected(std::move(*error));
  return {};
}

std::optional<base::AppError> Connection::take_error(std::string_view label) {
  const auto error = utils::x11::take_error(display_);
  // Loss outranks a recorded X error, which has already been taken and is dropped here.
  if (lost()) return base::AppError::platform(std::string(label) + ": lost the connection to the X server");
  if (!error) return std::nullopt;
  return base::AppError::platform(std::string(label) + ": " + utils::x11::error_text(display_, error->error_code));
}

}  // namespace ovindra::capture::x11
