#pragma once
// Everything the host peer asks of the outside world: the clocks, its local UDP sockets and
// the tasks that resolve STUN servers and reach TURN servers (their reports come back as
// NetworkInput). The runtime's implementation is asio_io.hpp; tests drive the peer in
// simulated time through one of their own.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signaling/session_values.hpp"
#include "rtc/stun/address.hpp"
#include "webrtc/turn/server_url.hpp"

namespace ovindra::webrtc::host {

struct SendResult {
  enum class Outcome { Sent, WouldBlock, Failed } outcome = Outcome::Sent;
  std::string error;  // for Failed
};

class PeerIo {
 public:
  virtual ~PeerIo() = default;

  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;

  // The local sockets' addresses; a socket's position in this list is its index.
  virtual const std::vector<rtc::SocketAddress>& local_addresses() const = 0;
  // One datagram, sent at once or not at all (the media path).
  virtual SendResult try_send(std::size_t socket, std::span<const std::uint8_t> bytes, const rtc::SocketAddress& to) = 0;
  // One datagram outside the media path: kept and sent later when the socket would block;
  // failures are logged, not returned.
  virtual void send_datagram(std::size_t socket, std::span<const std::uint8_t> bytes, const rtc::SocketAddress& to) = 0;

  // Starts resolving the "stun:" servers of the list; reports one StunResolved.
  virtual void resolve_stun_servers(std::vector<signaling::IceServer> servers) = 0;
  // Starts reaching one TURN server; reports TurnUdp, TurnStreamConnected or TurnUnreachable.
  virtual void connect_turn(turn::TurnServer server, std::uint64_t connection_id) = 0;
};

}  // namespace ovindra::webrtc::host
