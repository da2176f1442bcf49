#pragma once
// The rendezvous service's commands.

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "server/server_service.hpp"

namespace ovindra::commands {

// Null when the request for a new Remote ID was taken on; `newIdNeedsServer` before the service
// has an account with a server.
boost::asio::awaitable<Result<void>> request_new_remote_id(server::ServerService& server);

}  // namespace ovindra::commands
