// The display list and monitor lookup on X11: each call asks the server afresh.

#include "capture/display.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/monitors.hpp"

namespace ovindra::capture {

// The connection is local, so it closes on return and the list is a snapshot. A failure to connect
// or to query is passed on to the caller.
Result<std::vector<DisplayInfo>> list_displays(const std::string& display_server) {
  auto connection = OVINDRA_TRY(x11::Connection::open(display_server));
  return order_and_name(OVINDRA_TRY(x11::query_monitors(*connection)));
}

// Searches the raw `query_monitors` result without `order_and_name`, so the lookup relies on ids
// alone, not on list position.
Result<Monitor> find_monitor(std::string_view id, const std::string& display_server) {
  auto connection = OVINDRA_TRY(x11::Connection::open(display_server));
  for (const DisplayInfo& display : OVINDRA_TRY(x11::query_monitors(*connection)))
    if (display.id == id) return Monitor{display.id, display.x, display.y, display.width, display.height};
  return unexpected(base::AppError::validation("displayGone", "The selected display is no longer connected"));
}

}  // namespace ovindra::capture
