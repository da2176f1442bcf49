#pragma once
// Keeps Xlib from ending the process. Xlib's default handlers exit on any protocol error and
// on a broken connection; these record the error against its connection instead, for the code
// that owns the connection to read. The handlers are process-wide and installed once, so every
// X11 back-end (capture, input) goes through here.

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace ovindra::utils::x11 {

struct ProtocolError {
  int error_code = 0;
  int request_code = 0;  // major opcode of the failed request
  int minor_code = 0;
  unsigned long serial = 0;  // of the failed request
};

// Call right after XOpenDisplay, on the thread that uses the connection: from then on its
// protocol errors are recorded and a broken connection marks it lost instead of exiting.
// Connections that are not watched keep the behaviour of the handlers installed before. A
// connection that breaks inside XOpenDisplay, before it can be watched, still ends the process
// through Xlib's own exit hook: only a jump out of Xlib could avoid that.
void watch_errors(Display* display);
// Call after XCloseDisplay: closing a broken connection reports the break once more.
void forget_errors(Display* display);

// The earliest protocol error recorded since the last call.
std::optional<ProtocolError> take_error(Display* display);
// True once the connection broke; the display can then only be closed.
bool connection_lost(Display* display);

// "BadValue (integer parameter out of range for operation) (X error 2)".
std::string error_text(Display* display, int error_code);

}  // namespace ovindra::utils::x11
