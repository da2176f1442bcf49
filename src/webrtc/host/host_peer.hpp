#pragma once
// The host's end of a session's WebRTC connection: the offerer, built on the rtc stack, with
// its own local UDP sockets, STUN Binding requests and TURN allocations for the candidates.
// Owned and called by the host session task alone; it has no thread and no lock.
//
// Contract: every operation that feeds the peer returns the batch of events it produced, in
// order. Call handle_timeout() when next_deadline() has passed (next_deadline() changes with
// every operation), and hand every input of PeerInputs to handle_network_input().
// Errors leave the peer usable; only a failed create leaves none.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "encoder/h264_encoder.hpp"
#include "signaling/session_values.hpp"
#include "webrtc/host/network_input.hpp"
#include "webrtc/host/peer_event.hpp"
#include "webrtc/host/peer_inputs.hpp"
#include "webrtc/host/peer_io.hpp"

namespace ovindra::webrtc::host {

struct Created;
struct Restarted {
  std::string offer;  // the new offer's SDP
  PeerEvents events;
};
struct InputSent {
  bool sent = false;  // false while the "input" channel is not open, or its buffer is full
  PeerEvents events;
};

class HostPeer {
 public:
  static constexpr std::uint64_t kInitialEstimateBps = 3'000'000;

  // One UDP socket per address (texts that are no IP address are skipped) with its reader
  // task on `executor`; the stack with one send-only H.264 video section and the "input"
  // channel; unless relay_only, a host candidate per socket inside the offer.
  static Result<Created> create(const boost::asio::any_io_executor& executor, const std::vector<std::string>& addresses,
                                bool relay_only, std::uint64_t initial_estimate_bps = kInitialEstimateBps);
  // The same over I/O of the caller's own; `inputs` is handed back in the result.
  static Result<Created> create_on(std::unique_ptr<PeerIo> io, PeerInputs inputs, bool relay_only,
                                   std::uint64_t initial_estimate_bps = kInitialEstimateBps);

  HostPeer(HostPeer&&) noexcept;
  HostPeer& operator=(HostPeer&&) noexcept;
  // Aborts the reader, STUN and TURN tasks.
  ~HostPeer();

  // Once per offer; a second answer to the same offer is refused.
  Result<PeerEvents> apply_answer(std::string_view sdp);
  // New ICE credentials and a new offer; with new_relays the TURN relays are released and
  // allocated again. The next connected state is reported as Reconnected.
  Result<Restarted> restart_ice(bool new_relays);
  // Dropped (no events) before the connection is up or when the answer took no H.264 format.
  Result<PeerEvents> send_video_frame(encoder::EncodedFrame frame);
  // As one text message on the "input" channel.
  Result<InputSent> send_input(std::span<const std::uint8_t> bytes);
  Result<PeerEvents> set_desired_bitrate(std::uint64_t desired_bps, std::uint64_t current_bps);
  // Whether the selected candidate pair runs through a TURN relay; false while none is selected.
  bool uses_relay() const;
  // Closes the connection gracefully and releases the relays; the session then drops the peer.
  void close();

  // Server-reflexive and relayed candidates from the session's ICE servers; they arrive as
  // LocalCandidate events of later operations, then one CandidatesDone.
  void start_gathering(std::vector<signaling::IceServer> servers);
  // Renewed credentials for later allocations; gathers nothing.
  void update_ice_servers(std::vector<signaling::IceServer> servers);
  // A candidate the viewer trickled ("candidate:…", with or without "a="); an unusable one is
  // ignored (debug log, no events).
  Result<PeerEvents> add_remote_candidate(std::string_view text);

  Result<PeerEvents> handle_network_input(NetworkInput input);
  Result<PeerEvents> handle_timeout();
  std::chrono::steady_clock::time_point next_deadline() const;
  // What the stack has to send and to say; every operation above ends with it.
  Result<PeerEvents> drain_output();

  struct Impl;

 private:
  explicit HostPeer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct Created {
  HostPeer peer;
  std::string offer;  // the offer's SDP, host candidates included (unless relay-only)
  PeerInputs inputs;
  PeerEvents events;  // the first batch
};

// The value of the first "a=mid:" line of an SDP text (lines trimmed), "0" when there is none.
std::string offer_mid(std::string_view sdp);

}  // namespace ovindra::webrtc::host
