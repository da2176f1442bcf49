#pragma once
// The TCP listener for LAN requests: the preferred port or one of the ports after it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <system_error>

#include "base/expected.hpp"

namespace ovindra::signaling::lan_tcp {

inline constexpr unsigned kPortsTried = 10;

// Binds 0.0.0.0 on `preferred`, then on each following port while the port is in use, ten ports
// in all and never beyond 65535. Another bind error ends the search at once; when every port is
// in use, the last attempt's error is the result.
Expected<boost::asio::ip::tcp::acceptor, std::error_code> listen(const boost::asio::any_io_executor& executor,
                                                                std::uint16_t preferred);

}  // namespace ovindra::signaling::lan_tcp
