#pragma once
// The owner of the program's one session slot, in its least form: no session engine exists yet,
// so no session is ever registered, a command always finds its session gone and the LAN status
// stays at "nothing known yet".

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include <optional>

#include "app/app_handle.hpp"
#include "app/error.hpp"
#include "session/lan_status.hpp"

namespace ovindra::session {

class SessionManager {
 public:
  explicit SessionManager(app::AppHandle& app);

  // The current or the last ended session's snapshot; none when no session has run.
  Result<std::optional<nlohmann::ordered_json>> snapshot() const;

  // Hands a command to the session with this id; `sessionEnded` when it is not the current one.
  Result<void> send_command(const boost::uuids::uuid& session_id) const;

  LanStatus lan_status() const { return {}; }

  // Publishes the name and Remote ID now in force; nothing while no LAN listener advertises.
  void refresh_lan_advertisement() {}
};

}  // namespace ovindra::session
