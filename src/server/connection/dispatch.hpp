#pragma once
// What the connection run does with a message from the server once it is online (and with an
// unexpected one during the handshake), and the push of the allowIncoming setting.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "server/account.hpp"
#include "server/messages/envelope.hpp"
#include "server/server_status.hpp"

namespace ovindra::server {
class ServerService;
}

namespace ovindra::server::connection {

// The decision for one message, apart from carrying it out. Logs what the message alone says
// ("error", "device.disconnect", a type that is not handled).
struct Dispatch {
  enum class Kind { go_on, to_sessions, disconnect };
  enum class Then { nothing, forget_login, forget_token };
  Kind kind = Kind::go_on;
  std::optional<RunOutcome> outcome;  // how a disconnect ends the run
  Then then = Then::nothing;          // what the account does first
};
Dispatch decide(const messages::Incoming& message);

// None: the run goes on. Waits for nothing but the account's lock.
boost::asio::awaitable<std::optional<RunOutcome>> dispatch_server_message(ServerService& service, Account& account,
                                                                         const messages::Incoming& message);

// Stores allowIncoming on the server when it differs from `pushed` (the value last stored there,
// none when unknown); a failure is logged and leaves `pushed` as it was, so it is tried again.
boost::asio::awaitable<void> push_incoming_setting(ServerService& service, Account& account,
                                                   const DeviceDescription& device, std::optional<bool>& pushed);

}  // namespace ovindra::server::connection
