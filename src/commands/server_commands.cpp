#include "commands/server_commands.hpp"

namespace ovindra::commands {

boost::asio::awaitable<Result<void>> request_new_remote_id(server::ServerService& server) {
  co_return co_await server.request_new_remote_id();
}

}  // namespace ovindra::commands
