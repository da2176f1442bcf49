#include "session/session_manager.hpp"

#include <boost/uuid/uuid.hpp>

#include "base/clock.hpp"
#include "device/display_name.hpp"
#include "session/device_name.hpp"
#include "session/history_record.hpp"
#include "signaling/discovery/lan_discovery.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"
#include "utils/random_uuid.hpp"
#include "utils/uuid_text.hpp"

namespace ovindra::session {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::session";

base::AppError session_ended() { return base::AppError::validation("sessionEnded", "This session has already ended"); }

}  // namespace

SessionManager::SessionManager(base::AppHandle& app) : app_(app) {}

Result<std::optional<SessionSnapshot>> SessionManager::start(SessionRole role, SessionPhase phase, SessionPeer peer,
                                                             CommandSender commands) {
  const auto id = utils::random_uuid();
  SessionSnapshot first{.id = id, .role = role, .phase = phase, .peer = std::move(peer)};
  first.created_at_ms = base::now_ms();
  {
    auto slot = OVINDRA_TRY(base::lock(slot_));
    // `commands` is released on the way out, so the caller's task sees a closed channel.
    if (slot->current) return std::optional<SessionSnapshot>();
    slot->current.emplace(Current{first, std::move(commands)});
  }
  logging::info(kLog, "session started", {{"id", utils::uuid_text(id)}, {"role", role_log_form(role)}});
  emit_changed(first);
  return std::optional<SessionSnapshot>(std::move(first));
}

bool SessionManager::update(const boost::uuids::uuid& id, const std::function<bool(SessionSnapshot&)>& change) {
  std::optional<SessionSnapshot> changed;
  {
    auto slot = base::lock(slot_);
    if (!slot) {
      logging::error(kLog, "session update failed: " + slot.error().text());
      return false;
    }
    auto& current = (*slot)->current;
    if (!current || current->record.id != id) return false;
    if (!change(current->record)) return false;
    changed = current->record;
  }
  emit_changed(*changed);
  return true;
}

void SessionManager::set_phase(const boost::uuids::uuid& id, SessionPhase phase) {
  update(id, [&](SessionSnapshot& record) {
    record.phase = phase;
    return true;
  });
}

void SessionManager::set_decision_deadline(const boost::uuids::uuid& id, std::int64_t deadline_ms, bool via_server) {
  update(id, [&](SessionSnapshot& record) {
    record.decision_deadline_ms = deadline_ms;
    record.via_server = via_server;
    return true;
  });
}

void SessionManager::mark_approval_in_window(const boost::uuids::uuid& id) {
  update(id, [](SessionSnapshot& record) {
    record.approval_in_window = true;
    return true;
  });
}

void SessionManager::mark_approved(const boost::uuids::uuid& id, bool allow_control) {
  update(id, [&](SessionSnapshot& record) {
    record.control_allowed = allow_control;
    record.decision_deadline_ms.reset();
    record.approval_in_window = false;
    record.phase = SessionPhase::negotiating;
    return true;
  });
}

void SessionManager::mark_resolving(const boost::uuids::uuid& id) {
  update(id, [](SessionSnapshot& record) {
    record.phase = SessionPhase::resolving;
    record.via_server = false;
    return true;
  });
}

void SessionManager::mark_connecting_via_server(const boost::uuids::uuid& id) {
  update(id, [](SessionSnapshot& record) {
    record.phase = SessionPhase::connecting;
    record.via_server = true;
    return true;
  });
}

void SessionManager::set_peer_name(const boost::uuids::uuid& id, std::optional<std::string> name) {
  update(id, [&](SessionSnapshot& record) {
    record.peer.name = std::move(name);
    return true;
  });
}

void SessionManager::set_peer_address(const boost::uuids::uuid& id, std::optional<std::string> address) {
  update(id, [&](SessionSnapshot& record) {
    record.peer.address = std::move(address);
    return true;
  });
}

void SessionManager::set_relay_only(const boost::uuids::uuid& id, bool relay_only) {
  update(id, [&](SessionSnapshot& record) {
    record.relay_only = relay_only;
    return true;
  });
}

void SessionManager::mark_accepted(const boost::uuids::uuid& id, device::RemoteId remote_id, std::string_view name) {
  auto cleaned = device::sanitize_display_name(name);
  update(id, [&](SessionSnapshot& record) {
    record.peer.remote_id = remote_id;
    if (cleaned) record.peer.name = std::move(cleaned);
    record.phase = SessionPhase::negotiating;
    return true;
  });
}

void SessionManager::set_ice_servers(const boost::uuids::uuid& id, std::vector<IceServer> servers) {
  update(id, [&](SessionSnapshot& record) {
    record.ice_servers = std::move(servers);
    return true;
  });
}

void SessionManager::set_offer(const boost::uuids::uuid& id, std::string sdp) {
  update(id, [&](SessionSnapshot& record) {
    record.offer_sdp = std::move(sdp);
    ++record.offer_revision;  // unsigned: wraps after the largest value
    return true;
  });
}

void SessionManager::mark_active(const boost::uuids::uuid& id) {
  const auto now = base::now_ms();
  update(id, [&](SessionSnapshot& record) {
    record.phase = SessionPhase::active;
    record.connected_at_ms = now;
    return true;
  });
}

void SessionManager::set_control_allowed(const boost::uuids::uuid& id, bool allowed) {
  update(id, [&](SessionSnapshot& record) {
    record.control_allowed = allowed;
    return true;
  });
}

void SessionManager::set_peer_app_version(const boost::uuids::uuid& id, std::string version) {
  update(id, [&](SessionSnapshot& record) {
    record.peer_app_version = std::move(version);
    return true;
  });
}

bool SessionManager::set_verification_code(const boost::uuids::uuid& id, std::string code) {
  // An unchanged code is no change, so nothing is published for it.
  return update(id, [&](SessionSnapshot& record) {
    if (record.verification_code == code) return false;
    record.verification_code = std::move(code);
    return true;
  });
}

void SessionManager::finish(const boost::uuids::uuid& id, SessionEndReason reason) {
  SessionSnapshot ended;
  {
    auto slot = base::lock(slot_);
    if (!slot) {
      logging::error(kLog, "cannot finish session: " + slot.error().text());
      return;
    }
    auto& current = (*slot)->current;
    if (!current || current->record.id != id) return;
    ended = std::move(current->record);
    // Releases the sending end: the task takes what is queued already, then sees the channel closed.
    current.reset();

    ended.phase = SessionPhase::ended;
    ended.offer_sdp.reset();
    ended.ice_servers.reset();
    ended.decision_deadline_ms.reset();
    ended.verification_code.reset();
    ended.control_allowed = false;
    ended.end = std::move(reason);
    (*slot)->last = ended;
  }
  logging::info(kLog, "session ended", {{"id", utils::uuid_text(id)}, {"end", end_log_form(*ended.end)}});
  emit_changed(ended);
  record_history(ended);
}

void SessionManager::record_history(const SessionSnapshot& ended) {
  const auto entry = history_entry(ended, base::now_ms());
  if (!entry) return;
  auto state = app_.state().get<state::AppState>();
  if (!state) return;
  auto history = base::lock(state->history);
  auto saved = history ? (*history)->add(*entry) : Result<void>(unexpected(history.error()));
  if (!saved) logging::warn(kLog, "cannot save the session to history: " + saved.error().text());
}

Result<void> SessionManager::send_command(const boost::uuids::uuid& id, SessionCommand command) {
  auto slot = OVINDRA_TRY(base::lock(slot_));
  auto& current = slot->current;
  if (!current || current->record.id != id) return unexpected(session_ended());
  if (current->commands.try_push(command) != signaling::PushOutcome::queued) return unexpected(session_ended());
  return {};
}

Result<std::optional<SessionSnapshot>> SessionManager::snapshot() const {
  auto slot = OVINDRA_TRY(base::lock(slot_));
  if (slot->current) return std::optional<SessionSnapshot>(slot->current->record);
  return slot->last;
}

void SessionManager::emit_changed(const SessionSnapshot& snapshot) {
  if (auto sent = app_.emit("session://changed", to_json(snapshot)); !sent)
    logging::warn(kLog, "cannot emit session change: " + sent.error());
}

void SessionManager::emit_host_stats(const nlohmann::ordered_json& stats) {
  if (auto sent = app_.emit("session://host-stats", stats); !sent)
    logging::debug(kLog, "cannot emit host stats: " + sent.error());
}

void SessionManager::emit_remote_candidate(const RemoteCandidateEvent& event) {
  if (auto sent = app_.emit("session://remote-candidate", to_json(event)); !sent)
    logging::debug(kLog, "cannot emit a remote candidate: " + sent.error());
}

LanStatus SessionManager::lan_status() const {
  auto status = base::read(lan_status_);
  return status ? **status : LanStatus{};
}

void SessionManager::set_lan_status(LanStatus status) {
  if (auto stored = base::write(lan_status_)) **stored = std::move(status);
}

void SessionManager::set_discovery(std::shared_ptr<LanDiscovery> discovery) {
  std::shared_ptr<LanDiscovery> previous;
  if (auto stored = base::write(discovery_)) previous = std::exchange(**stored, std::move(discovery));
}

Result<std::shared_ptr<LanDiscovery>> SessionManager::discovery() const {
  auto stored = OVINDRA_TRY(base::read(discovery_));
  return *stored;
}

void SessionManager::refresh_lan_advertisement() {
  auto discovery = this->discovery();
  const auto status = lan_status();
  if (!discovery || !*discovery || !status.port) return;
  auto state = app_.state().get<state::AppState>();
  if (!state) return;
  const std::string name = device_name(*state);
  // The identity's read lock is released before advertising.
  const auto remote_id = [&]() -> Result<device::RemoteId> {
    return OVINDRA_TRY(base::read(state->identity))->remote_id;
  }();
  if (!remote_id) {
    logging::warn(kLog, "cannot update the LAN advertisement: " + remote_id.error().text());
    return;
  }
  if (auto advertised = (*discovery)->advertise(*remote_id, name, *status.port); !advertised)
    logging::warn(kLog, "cannot update the LAN advertisement: " + advertised.error().text());
}

}  // namespace ovindra::session
