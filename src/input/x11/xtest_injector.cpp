/*
 * Turns input events into XTest requests and finds out how many of them the server accepted.
 * Sending connects if necessary, notes the serial at which each event starts and flushes.
 * Confirming then waits for the server and maps a reported error serial back to an event. A lost
 * connection is closed there, so the next send opens a new one.
 */
#include "input/x11/xtest_injector.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "input/x11/evdev_codes.hpp"
#include "utils/x11_errors.hpp"

namespace ovindra::input::x11 {

namespace {

constexpr std::int32_t kWheelNotch = 120;

// X reports wheel clicks as buttons 4 to 7, which is why Back and Forward continue at 8 and 9.
unsigned int x_button_for(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return 1;
    case MouseButton::Middle: return 2;
    case MouseButton::Right: return 3;
    case MouseButton::Back: return 8;
    case MouseButton::Forward: return 9;
  }
  return 1;
}

// Positive vertical turns away from the user (up, button 4); positive horizontal turns right
// (button 7).
unsigned int wheel_button_for(WheelAxis axis, bool positive) {
  if (axis == WheelAxis::Vertical) return positive ? 4 : 5;
  return positive ? 7 : 6;
}

// Root coordinates travel as 16-bit numbers; the server keeps the pointer on the screen, so
// only the wrap-around has to be prevented here.
int to_protocol_coordinate(std::int32_t pixel) {
  return std::clamp<std::int32_t>(pixel, std::numeric_limits<std::int16_t>::min(),
                                  std::numeric_limits<std::int16_t>::max());
}

std::string display_label(const std::string& name) {
  if (!name.empty()) return name;
  const char* from_environment = std::getenv("DISPLAY");
  return from_environment ? from_environment : "";
}

std::string hex_scan_code(const KeyEvent& key) {
  char text[16];
  // The longest text, such as "E0 0xFFFF", needs ten bytes with its terminator and fits the
  // buffer.
  std::snprintf(text, sizeof text, "%s0x%02X", key.extended ? "E0 " : "", static_cast<unsigned>(key.scan));
  return text;
}

}  // namespace

XTestInjector::XTestInjector(std::string display_name) : display_name_(std::move(display_name)) {}

XTestInjector::~XTestInjector() { disconnect(); }

std::string XTestInjector::connect() {
  display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!display_) return "cannot open the X display \"" + display_label(display_name_) + "\"";
  // Comes before the extension query so that this request is already watched.
  utils::x11::watch_errors(display_);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
    disconnect();
    return "the X server has no XTest extension";
  }
  // Part of a notch left from an earlier connection is not carried into the new one.
  wheel_rest_ = {};
  return {};
}

void XTestInjector::disconnect() {
  if (!display_) return;
  // Closing a broken connection reports the break again: keep it watched until it is closed.
  XCloseDisplay(display_);
  utils::x11::forget_errors(display_);
  display_ = nullptr;
}

PendingBatch XTestInjector::send(const InputBatch& batch) {
  PendingBatch pending{batch.size(), {}, {}};
  if (!display_) {
    pending.stopped_by = connect();
    if (!display_) return pending;
  }
  pending.first_request.reserve(batch.size());
  for (const InputEvent& event : batch) {
    // Read before issuing, because one wheel event can produce several requests and the first
    // serial marks where the event begins.
    const unsigned long serial = NextRequest(display_);
    // A failed event gets no serial, so the length of first_request equals the number of events
    // issued. Later events are skipped, which keeps the accepted part a prefix of the batch.
    if (!issue(event, pending.stopped_by)) break;
    pending.first_request.push_back(serial);
  }
  XFlush(display_);
  return pending;
}

BatchOutcome XTestInjector::confirm(const PendingBatch& pending) {
  const std::size_t issued = pending.first_request.size();
  // Without a connection nothing was sent, and stopped_by holds the reason from connect().
  if (!display_) return {0, pending.of, pending.stopped_by};
  // The round trip makes the server process all earlier requests, so their errors have arrived
  // before the checks below. False keeps queued X events.
  XSync(display_, False);
  if (utils::x11::connection_lost(display_)) {
    disconnect();
    return {0, pending.of, "the connection to the X server was lost"};
  }
  if (auto error = utils::x11::take_error(display_)) {
    // The events before the one whose request failed were taken.
    const auto& serials = pending.first_request;
    // Finds the last event starting at or before the failed serial. With starts 10, 11, 14 and an
    // error at 12, the search stops at index 2, so the second event failed and sent is 1. A wheel
    // turn below one notch issues nothing and shares its serial with the next event; the later one
    // is then blamed.
    const auto failed = std::upper_bound(serials.begin(), serials.end(), error->serial);
    const std::size_t sent = failed == serials.begin() ? 0 : static_cast<std::size_t>(failed - serials.begin()) - 1;
    return {sent, pending.of, utils::x11::error_text(display_, error->error_code)};
  }
  // The server took what was issued, but issue() stopped early on an event it could not express.
  if (issued < pending.of) return {issued, pending.of, pending.stopped_by};
  return {pending.of, pending.of, {}};
}

bool XTestInjector::issue(const InputEvent& event, std::string& why) {
  if (const auto* move = std::get_if<MoveEvent>(&event)) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), to_protocol_coordinate(move->x),
                         to_protocol_coordinate(move->y), CurrentTime);
  } else if (const auto* button = std::get_if<ButtonEvent>(&event)) {
    XTestFakeButtonEvent(display_, x_button_for(button->button), button->down ? True : False, CurrentTime);
  } else if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
    turn_wheel(*wheel);
  } else if (const auto* key = std::get_if<KeyEvent>(&event)) {
    const auto evdev_code = evdev_code_for({key->scan, key->extended});
    if (!evdev_code) {
      why = "no X key for scan code " + hex_scan_code(*key);
      return false;
    }
    XTestFakeKeyEvent(display_, x_keycode_for(*evdev_code), key->down ? True : False, CurrentTime);
  }
  return true;
}

// X has no wheel amounts, only clicks of the wheel buttons: one click per notch. What is left
// of a notch waits for the next turn the same way; a turn the other way starts afresh.
void XTestInjector::turn_wheel(const WheelEvent& wheel) {
  std::int32_t& rest = wheel_rest_[static_cast<std::size_t>(wheel.axis)];
  if ((rest > 0 && wheel.amount < 0) || (rest < 0 && wheel.amount > 0)) rest = 0;
  // Summed in 64 bits, since a rest plus a large amount could overflow 32.
  const std::int64_t total = static_cast<std::int64_t>(rest) + wheel.amount;
  // Division truncates toward zero, so the rest keeps the direction of the turn: 60 left plus 100
  // gives one click and 40 left, while −250 gives two clicks and −10 left.
  const std::int64_t notches = total / kWheelNotch;
  rest = static_cast<std::int32_t>(total - notches * kWheelNotch);
  const unsigned int button = wheel_button_for(wheel.axis, notches > 0);
  for (std::int64_t click = 0; click < std::abs(notches); ++click) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
  }
}

}  // namespace ovindra::input::x11
