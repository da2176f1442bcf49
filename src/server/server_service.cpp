#include "server/server_service.hpp"

#include <mutex>

namespace ovindra::server {

ServerService::ServerService(base::AppHandle&, std::string address) {
  status_.address = std::move(address);
}

ServerStatus ServerService::status() const {
  std::shared_lock held(status_mutex_);
  return status_;
}

void ServerService::start(base::AppHandle&) {}

boost::asio::awaitable<Expected<std::vector<signaling::IceServer>, std::string>> ServerService::session_ice_servers(
    std::string) {
  // No connection is opened yet, so there is no sign-in to ask with.
  co_return unexpected(std::string("not signed in to the server"));
}

}  // namespace ovindra::server
