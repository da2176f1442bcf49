#include "session/session_manager.hpp"

namespace ovindra::session {

SessionManager::SessionManager(app::AppHandle&) {}

Result<std::optional<nlohmann::ordered_json>> SessionManager::snapshot() const {
  return std::optional<nlohmann::ordered_json>();
}

Result<void> SessionManager::send_command(const boost::uuids::uuid&) const {
  return unexpected(app::AppError::validation("sessionEnded", "This session has already ended"));
}

}  // namespace ovindra::session
