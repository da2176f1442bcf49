#pragma once
// What the person asks to view: a Remote ID, or an IPv4 address with a port.

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "device/remote_id.hpp"

namespace ovindra::session::viewer {

// A bare address connects here whatever the LAN port setting says.
inline constexpr unsigned short kDefaultLanPort = 47800;

using SessionTarget = std::variant<device::RemoteId, boost::asio::ip::tcp::endpoint>;

// White space around the text is ignored. A text with a '.' must be an IPv4 address, optionally
// with ":port"; anything else is read as a Remote ID, whose errors come back unchanged.
Result<SessionTarget> validate_target(std::string_view target);

// "192.168.1.20:47800".
std::string address_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace ovindra::session::viewer
