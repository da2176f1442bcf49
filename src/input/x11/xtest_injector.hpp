#pragma once
// Fake pointer, wheel and key input through the XTest extension, on a connection of its own.
// Used from one thread (the injector's); no X11 type leaves this back-end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/input_event.hpp"

struct _XDisplay;

namespace ovindra::input::x11 {

// How much of one batch the X server took.
struct BatchOutcome {
  std::size_t sent = 0;  // events taken, counted from the start of the batch
  std::size_t of = 0;
  std::string error;  // why the rest was not taken; empty when everything was
  bool refused() const { return sent < of; }
};

// A batch whose requests are on their way to the server.
struct PendingBatch {
  std::size_t of = 0;
  std::vector<unsigned long> first_request;  // serial of each issued event's first request
  std::string stopped_by;  // why the events after the issued ones were not issued
};

class XTestInjector {
 public:
  // `display_name` as XOpenDisplay takes it; empty means the display that DISPLAY names.
  explicit XTestInjector(std::string display_name = {});
  ~XTestInjector();
  XTestInjector(const XTestInjector&) = delete;
  XTestInjector& operator=(const XTestInjector&) = delete;

  // Issues the batch's requests and flushes them. Connects first when there is no connection
  // (at the start, or after the server went away).
  PendingBatch send(const InputBatch& batch);
  // Waits until the server has handled the requests and reports how far it got.
  BatchOutcome confirm(const PendingBatch& pending);
  BatchOutcome apply(const InputBatch& batch) { return confirm(send(batch)); }

 private:
  std::string connect();  // empty on success, else why not
  void disconnect();
  // False when the event cannot be expressed as X input; `why` then says so.
  bool issue(const InputEvent& event, std::string& why);
  void turn_wheel(const WheelEvent& wheel);

  std::string display_name_;
  _XDisplay* display_ = nullptr;
  // Wheel units below one notch, kept per axis until they add up to a whole click.
  std::array<std::int32_t, 2> wheel_rest_{};
};

}  // namespace ovindra::input::x11
