#pragma once
// Looks on the LAN, now and then, for other computers that advertise this computer's Remote ID,
// and publishes their addresses in the LAN status, so that the home page can offer a new ID.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "base/app_handle.hpp"

namespace ovindra::signaling::discovery {
class LanDiscovery;
}

namespace ovindra::session::listener {

inline constexpr auto kFirstLook = std::chrono::seconds(20);
inline constexpr auto kLookPause = std::chrono::seconds(600);
inline constexpr auto kLookBrowse = std::chrono::seconds(3);

// Runs until the program ends.
boost::asio::awaitable<void> watch_duplicate_id(base::AppHandle& app,
                                                std::shared_ptr<signaling::discovery::LanDiscovery> discovery);

}  // namespace ovindra::session::listener
