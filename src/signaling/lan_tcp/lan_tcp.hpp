#pragma once
// Signalling of one session over one TCP connection on the local network.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::signaling::lan_tcp {

inline constexpr std::size_t kQueueCapacity = 16;

// Whether the connection's tasks write their records. A connection refused in a flood writes
// none: its caller could otherwise fill the log.
enum class Records { written, withheld };

// Starts the connection's reader and writer tasks. Serves accepted and opened connections alike.
Expected<SignalChannel, std::error_code> open_channel(boost::asio::ip::tcp::socket stream,
                                                      Records records = Records::written);

// Tries the addresses in order, each with its own time limit; the channel over the first that
// accepts. Abandoning the wait closes the attempt in progress.
boost::asio::awaitable<Result<SignalChannel>> connect(std::vector<boost::asio::ip::tcp::endpoint> addresses,
                                                      std::chrono::steady_clock::duration per_attempt);

}  // namespace ovindra::signaling::lan_tcp
