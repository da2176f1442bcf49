#include "utils/x11_errors.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace ovindra::utils::x11 {

namespace {

struct ConnectionState {
  std::optional<ProtocolError> first_error;
  bool lost = false;
};

// Handlers run inside Xlib calls, possibly with the display locked: they must not call Xlib,
// so they only write here.
std::mutex registry_mutex;
std::unordered_map<Display*, ConnectionState> registry;

XErrorHandler previous_error_handler = nullptr;
XIOErrorHandler previous_io_error_handler = nullptr;

bool is_watched(Display* display) {
  std::lock_guard lock(registry_mutex);
  return registry.contains(display);
}

int record_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(registry_mutex);
    auto found = registry.find(display);
    if (found != registry.end()) {
      if (!found->second.first_error) {
        found->second.first_error =
            ProtocolError{event->error_code, event->request_code, event->minor_code, event->serial};
      }
      return 0;
    }
  }
  return previous_error_handler ? previous_error_handler(display, event) : 0;
}

// Returning lets Xlib go on to the connection's exit hook, which for a watched one returns too.
int note_io_error(Display* display) {
  if (!is_watched(display) && previous_io_error_handler) return previous_io_error_handler(display);
  return 0;
}

void mark_lost(Display* display, void*) {
  std::lock_guard lock(registry_mutex);
  auto found = registry.find(display);
  if (found != registry.end()) found->second.lost = true;
}

void install_handlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    previous_error_handler = XSetErrorHandler(record_error);
    previous_io_error_handler = XSetIOErrorHandler(note_io_error);
  });
}

}  // namespace

void watch_errors(Display* display) {
  install_handlers();
  {
    std::lock_guard lock(registry_mutex);
    registry[display] = {};
  }
  XSetIOErrorExitHandler(display, mark_lost, nullptr);
}

void forget_errors(Display* display) {
  std::lock_guard lock(registry_mutex);
  registry.erase(display);
}

std::optional<ProtocolError> take_error(Display* display) {
  std::lock_guard lock(registry_mutex);
  auto found = registry.find(display);
  if (found == registry.end()) return std::nullopt;
  return std::exchange(found->second.first_error, std::nullopt);
}

bool connection_lost(Display* display) {
  std::lock_guard lock(registry_mutex);
  auto found = registry.find(display);
  return found != registry.end() && found->second.lost;
}

std::string error_text(Display* display, int error_code) {
  char text[256] = {};
  XGetErrorText(display, error_code, text, sizeof text);
  return std::string(text) + " (X error " + std::to_string(error_code) + ")";
}

}  // namespace ovindra::utils::x11
