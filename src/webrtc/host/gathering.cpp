#include <algorithm>

#include "utils/logging/log.hpp"
#include "webrtc/host/peer_state.hpp"
#include "webrtc/host/turn_servers.hpp"

namespace ovindra::webrtc::host {

namespace {

namespace logging = utils::logging;
using namespace std::chrono_literals;
constexpr std::string_view kLog = "ovindra_lib::webrtc::host";
// A Binding request is given up this long after its gathering started.
constexpr auto kBindingLimit = 4s;
constexpr std::size_t kUdpAllocationSockets = 2;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

void HostPeer::start_gathering(std::vector<signaling::IceServer> servers) {
  auto& peer = *impl_;
  update_ice_servers(std::move(servers));
  peer.gather_candidates(!peer.relay_only, true);
  if (!peer.turn_credentials) logging::warn(kLog, "the server sent no TURN credentials; no relay for this session");
}

void HostPeer::update_ice_servers(std::vector<signaling::IceServer> servers) {
  auto& peer = *impl_;
  peer.ice_servers = std::move(servers);
  peer.turn_credentials.reset();
  if (auto found = turn_servers(peer.ice_servers))
    peer.turn_credentials = TurnCredentials{std::move(found->username), std::move(found->credential)};
}

Result<PeerEvents> HostPeer::add_remote_candidate(std::string_view text) {
  auto rest = trim(text);
  while (rest.starts_with("a=")) rest.remove_prefix(2);
  auto candidate = rtc::Candidate::from_sdp_string(rest);
  if (!candidate) {
    logging::debug(kLog, "ignoring an unusable remote candidate: " + logging::untrusted(candidate.error()));
    return PeerEvents{};
  }
  impl_->permit_remote_address(*candidate);
  impl_->stack.add_remote_candidate(std::move(*candidate));
  return drain_output();
}

void HostPeer::Impl::gather_candidates(bool stun, bool turn) {
  const auto now = io->now();
  std::vector<turn::TurnServer> servers;
  if (turn && turn_credentials) {
    if (auto found = turn_servers(ice_servers)) servers = std::move(found->servers);
  }
  std::string transports;
  for (const auto& server : servers) transports += (transports.empty() ? "" : ", ") + std::string(turn::transport_name(server.transport));
  logging::info(kLog, "gathering candidates", {{"stun", stun}, {"turn", "[" + transports + "]"}});
  binding_requests.clear();
  gathering_started = now;
  turn_connects_pending = servers.size();
  stun_settled = !stun;
  gathering_done = false;
  if (stun) io->resolve_stun_servers(ice_servers);
  for (auto& server : servers) io->connect_turn(std::move(server), next_connection_id++);
  check_gathering_done(now);
}

void HostPeer::Impl::on_stun_resolved(const StunResolved& resolved) {
  if (resolved.servers.empty()) logging::warn(kLog, "no usable STUN server for this session");
  if (!gathering_started) return;
  stun_settled = true;
  const auto now = io->now();
  const auto give_up_after = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*gathering_started + kBindingLimit - now),
                                      std::chrono::milliseconds(0));
  for (std::size_t socket = 0; socket < io->local_addresses().size(); ++socket) {
    auto& client = binding_requests.insert_or_assign(socket, turn::BindingClient(false, give_up_after)).first->second;
    for (const auto& server : resolved.servers) client.start(server, now);
    handle_binding_output(socket);
  }
}

void HostPeer::Impl::handle_binding_output(std::size_t socket) {
  auto& client = binding_requests.at(socket);
  for (;;) {
    auto output = client.poll_output();
    if (auto* send = std::get_if<turn::BindingClient::Send>(&output)) {
      io->send_datagram(socket, send->bytes, send->server);
    } else if (auto* event = std::get_if<turn::BindingClient::Event>(&output)) {
      const auto* success = std::get_if<turn::BindingClient::Succeeded>(event);
      if (!success) continue;  // timed out: nothing to do
      client.cancel_all();  // this socket's public address is known; the other servers' answers are not needed
      const auto& local = io->local_addresses()[socket];
      if (success->mapped != local) {
        on_server_reflexive(local, success->mapped, "STUN");
      } else {
        logging::info(kLog, "the STUN server sees this address unchanged",
                      {{"addr", local.to_string()}, {"server", success->server.to_string()}});
      }
    } else {
      return;
    }
  }
}

bool HostPeer::Impl::handle_binding_reply(std::span<const std::uint8_t> bytes) {
  if (!gathering_started) return false;
  for (auto& [socket, client] : binding_requests) {
    if (!client.handle_message(bytes)) continue;
    handle_binding_output(socket);
    check_gathering_done(io->now());
    return true;
  }
  return false;
}

void HostPeer::Impl::on_server_reflexive(const SocketAddress& base, const SocketAddress& mapped, const char* source) {
  const std::pair pair{base, mapped};
  if (std::find(reflexive.begin(), reflexive.end(), pair) != reflexive.end()) return;
  auto candidate = rtc::Candidate::server_reflexive(mapped, base, rtc::Protocol::Udp);
  if (!candidate) {
    logging::warn(kLog, "unusable public address: " + candidate.error(), {{"mapped", mapped.to_string()}});
    return;
  }
  reflexive.push_back(pair);
  logging::info(kLog, "public video connection candidate",
                {{"base", base.to_string()}, {"public", mapped.to_string()}, {"source", source}});
  if (!relay_only) add_local_candidate(*candidate);
}

void HostPeer::Impl::on_turn_udp(const turn::transport::TurnUdp& report) {
  if (!turn_credentials) return;
  const auto sockets = std::min(kUdpAllocationSockets, io->local_addresses().size());
  for (std::size_t socket = 0; socket < sockets; ++socket) {
    start_allocation(turn::TurnAllocation(false, report.server, turn_credentials->username, turn_credentials->credential),
                     socket);
  }
}

void HostPeer::Impl::on_turn_stream(const turn::transport::TurnStreamConnected& report) {
  if (!turn_credentials) {
    report.connection->close();
    return;
  }
  start_allocation(turn::TurnAllocation(true, report.connection->server(), turn_credentials->username,
                                        turn_credentials->credential),
                   report.connection);
}

void HostPeer::Impl::start_allocation(turn::TurnAllocation allocation, std::variant<std::size_t, Stream> path) {
  allocation.start(io->now());
  allocations.push_back({std::move(allocation), std::move(path), std::nullopt});
  handle_turn_events(allocations.size() - 1);
}

void HostPeer::Impl::handle_turn_events(std::size_t index) {
  const auto now = io->now();
  std::vector<turn::TurnEvent> events;
  for (;;) {
    auto output = allocations[index].allocation.poll_output();
    if (auto* message = std::get_if<turn::Transmit>(&output)) {
      auto& slot = allocations[index];
      if (const auto* socket = std::get_if<std::size_t>(&slot.path)) io->send_datagram(*socket, message->bytes, slot.allocation.server());
      else (void)std::get<Stream>(slot.path)->send(std::move(message->bytes));  // a full queue drops it
    } else if (auto* event = std::get_if<turn::TurnEvent>(&output)) {
      events.push_back(std::move(*event));
    } else {
      break;
    }
  }
  for (auto& event : events) {
    auto& slot = allocations[index];
    if (const auto* ready = std::get_if<turn::RelayReady>(&event)) {
      on_relay_ready(index, *ready);
    } else if (const auto* failed = std::get_if<turn::AllocationFailed>(&event)) {
      logging::warn(kLog, "TURN relay failed: " + failed->message,
                    {{"transport", slot.transport_name()},
                     {"code", failed->code ? std::to_string(*failed->code) : std::string("none")},
                     {"was_ready", slot.relay_candidate.has_value()}});
      withdraw_relay(slot);
    } else if (const auto* data = std::get_if<turn::PeerData>(&event)) {
      if (!slot.relay_candidate || !rtc::Stack::classify(data->data)) continue;
      const rtc::Receive input{now, rtc::Protocol::Udp, data->peer, slot.relay_candidate->addr(), data->data};
      if (!stack.accepts(input)) continue;
      if (auto handled = stack.handle_input(input); !handled) logging::debug(kLog, "relayed packet rejected: " + handled.error());
    } else if (const auto* refused = std::get_if<turn::PermissionRefused>(&event)) {
      logging::debug(kLog, "TURN permission refused",
                     {{"ip", refused->peer.to_string()}, {"code", refused->code}, {"transport", slot.transport_name()}});
    }
  }
  check_gathering_done(now);
}

void HostPeer::Impl::on_relay_ready(std::size_t index, const turn::RelayReady& ready) {
  const auto now = io->now();
  auto& slot = allocations[index];
  if (slot.over_stream()) {
    const bool have_stream_relay = std::any_of(allocations.begin(), allocations.end(), [&](const AllocationSlot& other) {
      return &other != &slot && other.over_stream() && other.relay_candidate;
    });
    if (have_stream_relay) {
      logging::info(kLog, "extra TURN relay released", {{"transport", slot.transport_name()}, {"relay", ready.relay.to_string()}});
      slot.allocation.release(now);
      handle_turn_events(index);
      return;
    }
  }
  logging::info(kLog, "TURN relay ready",
                {{"transport", slot.transport_name()}, {"relay", ready.relay.to_string()}, {"lifetime_s", ready.lifetime_s}});
  const auto* socket = std::get_if<std::size_t>(&slot.path);
  const auto base = socket ? io->local_addresses()[*socket] : std::get<Stream>(slot.path)->local();
  if (auto candidate = rtc::Candidate::relayed(ready.relay, base, rtc::Protocol::Udp)) {
    slot.relay_candidate = *candidate;
    add_local_candidate(*candidate);
  } else {
    logging::warn(kLog, "unusable relay address: " + candidate.error(), {{"relay", ready.relay.to_string()}});
  }
  for (const auto& ip : permitted_ips) slot.allocation.add_permission(ip, now);
  if (socket && ready.mapped && *ready.mapped != base) {
    const bool known = std::any_of(reflexive.begin(), reflexive.end(), [&](const auto& pair) { return pair.first == base; });
    if (!known) on_server_reflexive(base, *ready.mapped, "TURN");
  }
  handle_turn_events(index);
}

void HostPeer::Impl::withdraw_relay(AllocationSlot& slot) {
  if (!slot.relay_candidate) return;
  stack.invalidate_local_candidate(*slot.relay_candidate);
  slot.relay_candidate.reset();
}

void HostPeer::Impl::release_allocations() {
  const auto now = io->now();
  for (std::size_t index = 0; index < allocations.size(); ++index) {
    allocations[index].allocation.release(now);
    handle_turn_events(index);
  }
}

void HostPeer::Impl::permit_remote_address(const rtc::Candidate& candidate) {
  remote_kinds[candidate.addr()] = std::string(rtc::kind_text(candidate.kind()));
  if (!permitted_ips.insert(candidate.addr().ip).second) return;
  const auto now = io->now();
  for (std::size_t index = 0; index < allocations.size(); ++index) {
    allocations[index].allocation.add_permission(candidate.addr().ip, now);
    handle_turn_events(index);
  }
}

void HostPeer::Impl::add_local_candidate(const rtc::Candidate& candidate) {
  if (!stack.add_local_candidate(candidate)) return;
  auto text = candidate.to_sdp_string();
  if (const auto ufrag = text.find(" ufrag "); ufrag != std::string::npos) text.resize(ufrag);
  pending_events.emplace_back(
      peer_event::LocalCandidate{std::move(text), stack.local_ice_ufrag(), candidate_mid, std::string(rtc::kind_text(candidate.kind()))});
}

void HostPeer::Impl::check_gathering_done(Instant now) {
  if (!gathering_started || gathering_done) return;
  const bool expired = now >= *gathering_started + kGatheringLimit;
  const bool settled = std::all_of(allocations.begin(), allocations.end(), [](const AllocationSlot& slot) { return slot.settled(); });
  const bool binding_pending = std::any_of(binding_requests.begin(), binding_requests.end(),
                                           [](const auto& entry) { return entry.second.pending(); });
  if (!binding_pending && stun_settled) {
    if (!(settled && turn_connects_pending == 0) && !expired) return;
  } else {
    if (!expired) return;
    binding_requests.clear();
  }
  gathering_done = true;
  std::string relays;
  for (const auto& slot : allocations) {
    if (slot.relay_candidate)
      relays += (relays.empty() ? "" : ", ") + std::string(slot.transport_name()) + " " + slot.relay_candidate->addr().to_string();
  }
  logging::info(kLog, "candidate gathering finished",
                {{"host", relay_only ? std::size_t{0} : io->local_addresses().size()},
                 {"srflx", reflexive.size()},
                 {"relay", "[" + relays + "]"},
                 {"capped", expired}});
  if (reflexive.empty() && !relay_only)
    logging::warn(kLog, "no public address found (STUN and TURN gave none); remote viewers need a relay");
  pending_events.emplace_back(peer_event::CandidatesDone{});
}

std::string HostPeer::Impl::local_candidate_kind(const SocketAddress& address) const {
  const auto& locals = io->local_addresses();
  if (std::find(locals.begin(), locals.end(), address) != locals.end()) return "host";
  for (const auto& slot : allocations) {
    if (slot.relay_candidate && slot.relay_candidate->addr() == address) return "relay";
  }
  for (const auto& [base, mapped] : reflexive) {
    if (mapped == address) return "srflx";
  }
  return "?";
}

bool HostPeer::Impl::live_allocation() const {
  return std::any_of(allocations.begin(), allocations.end(), [](const AllocationSlot& slot) { return !slot.allocation.is_final(); });
}

}  // namespace ovindra::webrtc::host
