#pragma once
// The XRandR monitors of one connection, in the server's order and not yet named.

#include <vector>

#include "base/error.hpp"
#include "capture/display.hpp"
#include "capture/x11/connection.hpp"

namespace ovindra::capture::x11 {

Result<std::vector<DisplayInfo>> query_monitors(Connection& connection);

// The desktop's scale from the "Xft.dpi" resource ("Xft.dpi:\t144" gives 1.5); 1.0 without one.
float scale_from_resources(const char* resources);

}  // namespace ovindra::capture::x11
