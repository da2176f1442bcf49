#pragma once
// The bodies of the session commands. Except for connect_to_device and get_session, each checks
// its arguments and hands one command to the session's task without waiting for it to act.

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "session/session_command.hpp"
#include "session/session_manager.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::commands {

using session::SessionManager;

// The new viewer session's snapshot.
Result<nlohmann::ordered_json> connect_to_device(ovindra::base::AppHandle& app, const std::string& target);
// The current session, else the last ended one, else null.
Result<nlohmann::ordered_json> get_session(const SessionManager& sessions);

// Declining never grants control, and a missing `allowControl` counts as false.
Result<void> respond_to_request(SessionManager& sessions, const boost::uuids::uuid& session_id, bool accept,
                                std::optional<bool> allow_control);
Result<void> set_remote_control(SessionManager& sessions, const boost::uuids::uuid& session_id, bool allowed);
// `badAnswer` unless the text is 1 to 32,768 bytes.
Result<void> send_session_answer(SessionManager& sessions, const boost::uuids::uuid& session_id, std::string sdp);
// `badCandidate` when the text is blank or longer than 1,024 bytes; passed on untrimmed.
Result<void> send_session_candidate(SessionManager& sessions, const boost::uuids::uuid& session_id,
                                    signaling::WebCandidate candidate);
Result<void> send_session_candidates_done(SessionManager& sessions, const boost::uuids::uuid& session_id);
Result<void> report_viewer_state(SessionManager& sessions, const boost::uuids::uuid& session_id,
                                 session::ViewerReport report);
Result<void> end_session(SessionManager& sessions, const boost::uuids::uuid& session_id);

}  // namespace ovindra::commands
