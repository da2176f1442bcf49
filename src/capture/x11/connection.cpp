#include "capture/x11/connection.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "capture/log.hpp"

namespace ovindra::capture::x11 {
namespace {

constexpr std::string_view kTarget = "ovindra_lib::capture::x11";

// Xlib's error handler is one for the whole process; it finds the connection of each error here.
std::mutex registry_mutex;
std::vector<Connection*>& registry() {
  static std::vector<Connection*> connections;
  return connections;
}

int on_io_error(Display*) {
  log::write(log::Level::warn, kTarget, "lost the connection to the X server");
  return 0;
}

std::string x_error_text(Display* display, const XErrorEvent& event) {
  char text[256] = {};
  XGetErrorText(display, event.error_code, text, sizeof text);
  return std::string(text) + " (X error " + std::to_string(event.error_code) + ")";
}

}  // namespace

Result<std::shared_ptr<Connection>> Connection::open(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    return unexpected(app::AppError::platform(std::string("cannot connect to the X display \"") +
                                              (shown ? shown : "") + "\""));
  }
  std::shared_ptr<Connection> connection(new Connection(display, XDisplayString(display)));
  {
    std::lock_guard lock(registry_mutex);
    registry().push_back(connection.get());
    // Set on every open, so that a library that replaced them meanwhile does not keep them.
    XSetErrorHandler(&Connection::on_error);
    XSetIOErrorHandler(&on_io_error);
  }
  XSetIOErrorExitHandler(display, &Connection::on_io_exit, connection.get());
  return connection;
}

Connection::~Connection() {
  {
    std::lock_guard lock(registry_mutex);
    auto& connections = registry();
    connections.erase(std::remove(connections.begin(), connections.end(), this), connections.end());
  }
  if (lost()) {
    // A connection that failed is left with its display lock taken: any further Xlib call from
    // another thread would wait forever. Only its socket is given back.
    ::close(ConnectionNumber(display_));
    return;
  }
  XCloseDisplay(display_);
}

int Connection::on_error(Display* display, XErrorEvent* event) {
  std::lock_guard lock(registry_mutex);
  for (Connection* connection : registry()) {
    if (connection->display_ != display) continue;
    std::lock_guard error_lock(connection->error_mutex_);
    if (!connection->first_error_) connection->first_error_ = *event;
    return 0;
  }
  log::write(log::Level::debug, kTarget, "X error on a connection of another module",
             {{"code", std::to_string(event->error_code)}, {"request", std::to_string(event->request_code)}});
  return 0;
}

void Connection::on_io_exit(Display*, void* connection) {
  // Returning instead of exiting leaves the display marked broken; every later call fails quickly.
  static_cast<Connection*>(connection)->lost_.store(true);
}

Result<void> Connection::check(std::string_view label) {
  XSync(display_, False);
  if (auto error = take_error(label)) return unexpected(std::move(*error));
  return {};
}

std::optional<app::AppError> Connection::take_error(std::string_view label) {
  std::optional<XErrorEvent> error;
  {
    std::lock_guard lock(error_mutex_);
    error.swap(first_error_);
  }
  if (lost()) return app::AppError::platform(std::string(label) + ": lost the connection to the X server");
  if (!error) return std::nullopt;
  return app::AppError::platform(std::string(label) + ": " + x_error_text(display_, *error));
}

}  // namespace ovindra::capture::x11
