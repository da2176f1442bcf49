#include "commands/server_commands.hpp"

namespace ovindra::commands {

Result<void> request_new_remote_id(server::ServerService& server) {
  if (!server.is_online())
    return unexpected(ovindra::base::AppError::validation(
        "newIdNeedsServer", "A new ID is issued by the Zelvora server; connect to it first."));
  server.request_reconnect();
  return {};
}

}  // namespace ovindra::commands
