#pragma once
// The host peer's record, shared by the files that implement its three concerns: set-up and
// negotiation (host_peer.cpp), candidate gathering (gathering.cpp), and input, timers and
// output (network_input.cpp, drain.cpp). Private to the peer.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "rtc/stack.hpp"
#include "webrtc/host/frame_send_times.hpp"
#include "webrtc/host/host_peer.hpp"
#include "webrtc/turn/allocation.hpp"
#include "webrtc/turn/binding.hpp"
#include "webrtc/turn/transport.hpp"

namespace ovindra::webrtc::host {

using rtc::SocketAddress;

// A gathering ends at the latest this long after it started.
inline constexpr std::chrono::seconds kGatheringLimit{8};
using Stream = std::shared_ptr<turn::transport::TurnStreamConnection>;

// One TURN allocation: over UDP through one of the peer's local sockets (its index), or over
// its own TCP or TLS connection.
struct AllocationSlot {
  turn::TurnAllocation allocation;
  std::variant<std::size_t, Stream> path;
  std::optional<rtc::Candidate> relay_candidate;

  bool over_stream() const { return std::holds_alternative<Stream>(path); }
  bool settled() const {
    const auto state = allocation.state();
    return state == turn::AllocationState::Ready || allocation.is_final();
  }
  const char* transport_name() const;
};

struct TurnCredentials {
  std::string username;
  std::string credential;
};

struct HostPeer::Impl {
  Impl(std::unique_ptr<PeerIo> peer_io, rtc::StackConfig config, bool relay_only);

  // Set-up and negotiation.
  Result<std::string> make_offer();
  std::optional<std::uint8_t> accepted_video_pt() const;

  // Candidate gathering.
  void gather_candidates(bool stun, bool turn);
  void on_stun_resolved(const StunResolved& resolved);
  bool handle_binding_reply(std::span<const std::uint8_t> bytes);
  void handle_binding_output(std::size_t socket);
  void on_server_reflexive(const SocketAddress& base, const SocketAddress& mapped, const char* source);
  void on_turn_udp(const turn::transport::TurnUdp& report);
  void on_turn_stream(const turn::transport::TurnStreamConnected& report);
  void start_allocation(turn::TurnAllocation allocation, std::variant<std::size_t, Stream> path);
  void handle_turn_events(std::size_t slot);
  void on_relay_ready(std::size_t slot, const turn::RelayReady& ready);
  void withdraw_relay(AllocationSlot& slot);
  void release_allocations();
  void permit_remote_address(const rtc::Candidate& candidate);
  void add_local_candidate(const rtc::Candidate& candidate);
  void check_gathering_done(Instant now);
  std::string local_candidate_kind(const SocketAddress& address) const;
  bool live_allocation() const;

  // Input, timers and output.
  Result<PeerEvents> handle_datagram(Datagram datagram);
  Result<PeerEvents> to_stack(std::span<const std::uint8_t> bytes, Instant at, const SocketAddress& source,
                              const SocketAddress& destination);
  void handle_turn_stream(const turn::transport::TurnStream& stream);
  void turn_connect_reported();
  std::optional<std::size_t> socket_index(const SocketAddress& local) const;
  std::optional<std::size_t> slot_of_socket(std::size_t socket) const;
  std::optional<std::size_t> slot_of_stream(std::uint64_t connection_id) const;
  Result<PeerEvents> drain_output();
  void transmit(rtc::Transmit transmit);
  void count_send(const SendResult& result, const SocketAddress& to, bool log_failure);
  void translate(rtc::Event event, PeerEvents& batch);
  void on_peer_stats(const rtc::EvPeerStats& stats);
  peer_event::Stats stats_event() const;

  std::unique_ptr<PeerIo> io;
  rtc::Stack stack;
  rtc::Mid video_mid;
  std::string candidate_mid = "0";
  std::optional<rtc::PendingOffer> pending_offer;
  const bool relay_only;
  bool connected = false;
  bool video_ready = false;
  std::uint8_t video_pt = 0;
  FrameSendTimes send_times;
  bool interrupted = false;
  std::optional<rtc::ChannelId> input_channel;
  Instant stack_deadline;

  // Candidate gathering.
  std::vector<signaling::IceServer> ice_servers;
  std::optional<TurnCredentials> turn_credentials;
  std::vector<AllocationSlot> allocations;
  std::uint64_t next_connection_id = 0;
  // Per local socket, its pending Binding requests.
  std::map<std::size_t, turn::BindingClient> binding_requests;
  std::optional<Instant> gathering_started;
  bool stun_settled = true;
  std::size_t turn_connects_pending = 0;
  bool gathering_done = false;
  std::vector<std::pair<SocketAddress, SocketAddress>> reflexive;  // base, mapped
  std::unordered_map<SocketAddress, std::string> remote_kinds;
  std::set<rtc::IpAddress> permitted_ips;

  // Statistics and output.
  std::optional<std::uint64_t> estimate_bps;
  std::optional<float> rtt_ms;
  std::optional<float> loss_percent;
  std::optional<std::string> path;
  std::uint64_t bytes_sent = 0;
  std::uint64_t nacks = 0;
  std::uint64_t keyframe_requests = 0;
  std::uint64_t datagrams_sent = 0;
  std::uint64_t datagrams_failed = 0;
  std::optional<std::pair<SocketAddress, SocketAddress>> selected_pair;
  PeerEvents pending_events;
};

// Rounded up; negative gives 0, beyond the unsigned 64-bit range the maximum.
std::uint64_t estimate_to_bps(double bps);

}  // namespace ovindra::webrtc::host
