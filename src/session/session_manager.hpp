#pragma once
// The owner of the program's one session slot. Every change of the session goes through one of
// its operations: lock the slot, check the id (a stale id changes nothing), change, copy, unlock,
// then publish the whole snapshot on "session://changed". The slot lock is held for that one
// short step only and never together with another lock.

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "base/locks.hpp"
#include "device/remote_id.hpp"
#include "session/lan_status.hpp"
#include "session/session_command.hpp"
#include "session/session_record.hpp"

namespace ovindra::signaling::discovery {
class LanDiscovery;
}

namespace ovindra::session {

using signaling::discovery::LanDiscovery;

class SessionManager {
 public:
  explicit SessionManager(base::AppHandle& app);

  // The new session's first snapshot; none, with `commands` released, while a session is current.
  Result<std::optional<SessionSnapshot>> start(SessionRole role, SessionPhase phase, SessionPeer peer,
                                               CommandSender commands);

  void set_phase(const boost::uuids::uuid& id, SessionPhase phase);
  void set_decision_deadline(const boost::uuids::uuid& id, std::int64_t deadline_ms, bool via_server);
  void mark_approval_in_window(const boost::uuids::uuid& id);
  void mark_approved(const boost::uuids::uuid& id, bool allow_control);
  void mark_resolving(const boost::uuids::uuid& id);
  void mark_connecting_via_server(const boost::uuids::uuid& id);
  void set_peer_name(const boost::uuids::uuid& id, std::optional<std::string> name);
  void set_peer_address(const boost::uuids::uuid& id, std::optional<std::string> address);
  void set_relay_only(const boost::uuids::uuid& id, bool relay_only);
  // The peer's name changes only when `name` is still a name after cleaning.
  void mark_accepted(const boost::uuids::uuid& id, device::RemoteId remote_id, std::string_view name);
  void set_ice_servers(const boost::uuids::uuid& id, std::vector<IceServer> servers);
  void set_offer(const boost::uuids::uuid& id, std::string sdp);
  void mark_active(const boost::uuids::uuid& id);
  void set_control_allowed(const boost::uuids::uuid& id, bool allowed);
  void set_peer_app_version(const boost::uuids::uuid& id, std::string version);
  // True when the code is new or different; false also when the session is not current.
  bool set_verification_code(const boost::uuids::uuid& id, std::string code);

  // Ends the session once: a later call for the same id does nothing. Keeps the ended snapshot,
  // closes the command channel and records the session in the history when its peer's Remote ID
  // is known.
  void finish(const boost::uuids::uuid& id, SessionEndReason reason);

  // Never waits. `sessionEnded` when the id is not current or its task is gone.
  Result<void> send_command(const boost::uuids::uuid& id, SessionCommand command);

  // The current session, else the last ended one, else none.
  Result<std::optional<SessionSnapshot>> snapshot() const;

  void emit_changed(const SessionSnapshot& snapshot);
  void emit_host_stats(const nlohmann::ordered_json& stats);
  void emit_remote_candidate(const RemoteCandidateEvent& event);

  LanStatus lan_status() const;
  void set_lan_status(LanStatus status);
  void set_discovery(std::shared_ptr<LanDiscovery> discovery);
  // Taken under the lock and used without it.
  Result<std::shared_ptr<LanDiscovery>> discovery() const;
  // Advertises the Remote ID and the name now in force; nothing while the LAN listener does not advertise.
  void refresh_lan_advertisement();

 private:
  struct Current {
    SessionSnapshot record;
    CommandSender commands;
  };
  struct Slot {
    std::optional<Current> current;
    std::optional<SessionSnapshot> last;
  };

  // The shape of every setter; `change` returns whether anything changed.
  bool update(const boost::uuids::uuid& id, const std::function<bool(SessionSnapshot&)>& change);
  void record_history(const SessionSnapshot& ended);

  base::AppHandle& app_;
  mutable base::Mutex<Slot> slot_;
  mutable base::RwLock<LanStatus> lan_status_;
  mutable base::RwLock<std::shared_ptr<LanDiscovery>> discovery_;
};

}  // namespace ovindra::session
