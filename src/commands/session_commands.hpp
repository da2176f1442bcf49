#pragma once
// The session commands in their least form: with no session engine yet, every command that names
// a session finds it gone, and a new viewer session cannot be started.

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "app/error.hpp"
#include "session/session_manager.hpp"
#include "utils/expected.hpp"

namespace ovindra::commands {

Result<nlohmann::ordered_json> connect_to_device(const std::string& target);

Result<void> send_session_command(session::SessionManager& sessions, const boost::uuids::uuid& session_id);

// The web view's records are JSON objects; their members are read by the session engine.
Expected<nlohmann::ordered_json, std::string> read_session_record(const nlohmann::ordered_json& value);

}  // namespace ovindra::commands
