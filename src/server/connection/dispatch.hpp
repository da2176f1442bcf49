#pragma once
// What the connection run does with a message from the server once it is online (and with an
// unexpected one during the handshake), and the push of the allowIncoming setting.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "server/account.hpp"
#include "server/connection/dispatch_decision.hpp"

namespace ovindra::server {
class ServerService;
}

namespace ovindra::server::connection {


// None: the run goes on. Waits for nothing but the account's lock.
boost::asio::awaitable<std::optional<RunOutcome>> dispatch_server_message(ServerService& service, Account& account,
                                                                         const messages::Incoming& message);

// Stores allowIncoming on the server when it differs from `pushed` (the value last stored there,
// none when unknown); a failure is logged and leaves `pushed` as it was, so it is tried again.
boost::asio::awaitable<void> push_incoming_setting(ServerService& service, Account& account,
                                                   const DeviceDescription& device, std::optional<bool>& pushed);

}  // namespace ovindra::server::connection
