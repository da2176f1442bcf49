#pragma once
// The host peer as the host session uses it: the operations of webrtc::host::HostPeer together
// with the receiving end of its network inputs. The runtime's is a HostPeer on real sockets
// (live_peer.hpp); tests script one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "encoder/h264_encoder.hpp"
#include "signaling/session_values.hpp"
#include "signaling/wakeup.hpp"
#include "webrtc/host/host_peer.hpp"

namespace ovindra::session::host {

using webrtc::host::InputSent;
using webrtc::host::NetworkInput;
using webrtc::host::PeerEvent;
using webrtc::host::PeerEvents;
using webrtc::host::Restarted;
namespace peer_event = webrtc::host::peer_event;

class Peer {
 public:
  virtual ~Peer() = default;

  virtual Result<PeerEvents> apply_answer(std::string_view sdp) = 0;
  virtual Result<Restarted> restart_ice(bool new_relays) = 0;
  virtual Result<PeerEvents> send_video_frame(encoder::EncodedFrame frame) = 0;
  virtual Result<InputSent> send_input(std::span<const std::uint8_t> bytes) = 0;
  virtual Result<PeerEvents> set_desired_bitrate(std::uint64_t desired_bps, std::uint64_t current_bps) = 0;
  virtual bool uses_relay() const = 0;
  virtual void close() = 0;
  virtual void start_gathering(std::vector<signaling::IceServer> servers) = 0;
  virtual void update_ice_servers(std::vector<signaling::IceServer> servers) = 0;
  virtual Result<PeerEvents> add_remote_candidate(std::string_view text) = 0;
  virtual Result<PeerEvents> handle_network_input(NetworkInput input) = 0;
  virtual Result<PeerEvents> handle_timeout() = 0;
  virtual std::chrono::steady_clock::time_point next_deadline() const = 0;
  virtual Result<PeerEvents> drain_output() = 0;

  // The next input of the peer's I/O tasks without waiting; nothing now and then under a flood
  // (see webrtc::host::PeerInputs), so the caller looks at its other sources first.
  virtual std::optional<NetworkInput> try_next_input() = 0;
  // Rung whenever try_next_input may have something new.
  virtual signaling::Wakeup& input_readable() = 0;
};

struct CreatedPeer {
  std::unique_ptr<Peer> peer;
  std::string offer;
  PeerEvents events;  // the first batch
};

}  // namespace ovindra::session::host
