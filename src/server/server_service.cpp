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

}  // namespace ovindra::server
