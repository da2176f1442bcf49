#pragma once
// The rendezvous service's commands.

#include "base/error.hpp"
#include "server/server_service.hpp"

namespace ovindra::commands {

// Null when the request for a new Remote ID was taken on; `newIdNeedsServer` without a live connection.
Result<void> request_new_remote_id(server::ServerService& server);

}  // namespace ovindra::commands
