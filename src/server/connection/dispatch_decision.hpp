#pragma once
// What one message from the server means for the connection run, apart from carrying it out.

#include <optional>

#include "server/messages/envelope.hpp"
#include "server/server_status.hpp"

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

}  // namespace ovindra::server::connection
