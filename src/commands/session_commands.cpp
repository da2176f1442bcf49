#include "commands/session_commands.hpp"

namespace ovindra::commands {

Result<nlohmann::ordered_json> connect_to_device(const std::string&) {
  return unexpected(ovindra::app::AppError::internal("sessions are not available yet"));
}

Result<void> send_session_command(session::SessionManager& sessions, const boost::uuids::uuid& session_id) {
  return sessions.send_command(session_id);
}

Expected<nlohmann::ordered_json, std::string> read_session_record(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return unexpected(std::string("invalid type: expected an object, found ") + value.type_name());
  return value;
}

}  // namespace ovindra::commands
