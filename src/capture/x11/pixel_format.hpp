#pragma once

#include "base/error.hpp"
#include "capture/x11/connection.hpp"

namespace ovindra::capture::x11 {

// The screen must hand out 32-bit pixels in memory order B, G, R, X, which is what the rest of the
// pipeline reads; anything else is refused before capture starts.
Result<void> check_pixel_format(Connection& connection);

}  // namespace ovindra::capture::x11
