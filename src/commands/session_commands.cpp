#include "commands/session_commands.hpp"

#include "session/viewer/connect.hpp"
#include "utils/logging/log.hpp"
#include "utils/text/unicode.hpp"
#include "utils/uuid_text.hpp"

namespace ovindra::commands {

namespace {

namespace logging = utils::logging;
namespace command = session::command;
constexpr std::string_view kLog = "ovindra_lib::commands::session";
constexpr std::size_t kMaxAnswerBytes = 32768;
constexpr std::size_t kMaxCandidateBytes = 1024;

bool is_blank(std::string_view text) {
  return utils::text::trim_white_space(utils::text::decode_utf8(text)).empty();
}

}  // namespace

Result<nlohmann::ordered_json> connect_to_device(ovindra::base::AppHandle& app, const std::string& target) {
  return session::to_json(OVINDRA_TRY(session::viewer::connect(app, target)));
}

Result<nlohmann::ordered_json> get_session(const SessionManager& sessions) {
  const auto snapshot = OVINDRA_TRY(sessions.snapshot());
  return snapshot ? session::to_json(*snapshot) : nlohmann::ordered_json(nullptr);
}

Result<void> respond_to_request(SessionManager& sessions, const boost::uuids::uuid& session_id, bool accept,
                                std::optional<bool> allow_control) {
  const bool effective = accept && allow_control.value_or(false);
  logging::info(kLog, "connection request answered",
                {{"session_id", utils::uuid_text(session_id)}, {"accept", accept}, {"allow_control", effective}});
  return sessions.send_command(session_id, command::Respond{accept, effective});
}

Result<void> set_remote_control(SessionManager& sessions, const boost::uuids::uuid& session_id, bool allowed) {
  logging::info(kLog, "remote control changed by the person here",
                {{"session_id", utils::uuid_text(session_id)}, {"allowed", allowed}});
  return sessions.send_command(session_id, command::SetControl{allowed});
}

Result<void> send_session_answer(SessionManager& sessions, const boost::uuids::uuid& session_id, std::string sdp) {
  if (sdp.empty() || sdp.size() > kMaxAnswerBytes)
    return unexpected(base::AppError::validation("badAnswer", "The video connection description is invalid"));
  return sessions.send_command(session_id, command::Answer{std::move(sdp)});
}

Result<void> send_session_candidate(SessionManager& sessions, const boost::uuids::uuid& session_id,
                                    signaling::WebCandidate candidate) {
  if (candidate.candidate.size() > kMaxCandidateBytes || is_blank(candidate.candidate))
    return unexpected(base::AppError::validation("badCandidate", "The connection candidate is invalid"));
  return sessions.send_command(session_id, command::Candidate{std::move(candidate)});
}

Result<void> send_session_candidates_done(SessionManager& sessions, const boost::uuids::uuid& session_id) {
  return sessions.send_command(session_id, command::CandidatesDone{});
}

Result<void> report_viewer_state(SessionManager& sessions, const boost::uuids::uuid& session_id,
                                 session::ViewerReport report) {
  return sessions.send_command(session_id, command::Report{std::move(report)});
}

Result<void> end_session(SessionManager& sessions, const boost::uuids::uuid& session_id) {
  logging::info(kLog, "ending session", {{"session_id", utils::uuid_text(session_id)}});
  return sessions.send_command(session_id, command::End{});
}

}  // namespace ovindra::commands
