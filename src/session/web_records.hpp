#pragma once
// The records that arrive from the viewer's web view as command arguments. Unknown keys are
// ignored; each failure text names what is wrong, never the value that was sent.

#include <nlohmann/json.hpp>

#include <string>

#include "base/expected.hpp"
#include "session/session_command.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::session {

Expected<signaling::WebCandidate, std::string> read_web_candidate(const nlohmann::ordered_json& value);
Expected<ViewerReport, std::string> read_viewer_report(const nlohmann::ordered_json& value);

const char* connection_type_text(ConnectionType type);
const char* fail_reason_text(ViewerFailReason reason);

}  // namespace ovindra::session
