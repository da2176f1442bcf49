#include "signaling/lan_tcp/listen.hpp"

#include <algorithm>

#include "utils/logging/log.hpp"

namespace ovindra::signaling::lan_tcp {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "ovindra_lib::signaling::lan_tcp";

Expected<tcp::acceptor, boost::system::error_code> bind_on(const asio::any_io_executor& executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  const tcp::endpoint where(asio::ip::address_v4::any(), port);
  acceptor.open(where.protocol(), error);
  // Lets a restarted program take its port back while old connections linger in TIME_WAIT; on
  // Linux it never lets two listeners share a port.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(where, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return unexpected(error);
  return acceptor;
}

}  // namespace

Expected<tcp::acceptor, std::error_code> listen(const asio::any_io_executor& executor, std::uint16_t preferred) {
  const unsigned last = std::min(unsigned(preferred) + kPortsTried - 1, 65535u);
  boost::system::error_code error;
  for (unsigned port = preferred; port <= last; ++port) {
    auto bound = bind_on(executor, static_cast<std::uint16_t>(port));
    if (bound) return std::move(*bound);
    error = bound.error();
    if (error != asio::error::address_in_use) break;
    utils::logging::info(kTarget, "signaling port is in use, trying the next one", {{"port", port}});
  }
  return unexpected(std::error_code(error.value(), std::system_category()));
}

}  // namespace ovindra::signaling::lan_tcp
