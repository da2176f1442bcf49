#pragma once
// The three queues through which everything from the network reaches the host session: the
// datagram queue (bounded, fed by one reader task per local UDP socket), the TURN stream queue
// (bounded, fed by the stream readers of TURN over TCP and TLS) and the control queue
// (unbounded: the STUN resolution and TURN connection reports). One wake-up serves all three,
// so the session can wait on it beside its other sources.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "signaling/wakeup.hpp"
#include "webrtc/host/network_input.hpp"

namespace ovindra::webrtc::host {

namespace detail {
struct InputLanes;
}

// The receiving end, owned by the host session.
class PeerInputs {
 public:
  static constexpr std::size_t kDatagramCapacity = 256;
  static constexpr std::size_t kStreamCapacity = 256;
  // Datagrams and stream frames served in a row before the rest gets a look.
  static constexpr int kBurst = 32;

  explicit PeerInputs(std::shared_ptr<detail::InputLanes> lanes);
  PeerInputs(PeerInputs&&) noexcept;
  PeerInputs& operator=(PeerInputs&&) noexcept;
  ~PeerInputs();

  // Without waiting: datagrams first, then TURN stream frames, then control reports. After
  // kBurst datagrams and frames in a row it serves a waiting control report, or else returns
  // nothing once and rings readable(): a flood of datagrams then cannot starve the peer's timer
  // or the caller's other sources, which the caller looks at before it tries again.
  std::optional<NetworkInput> try_next();
  // Rung whenever try_next may have something new to give.
  signaling::Wakeup& readable();
  // Waits for the next input; nothing once every queue is empty and all their senders are gone.
  boost::asio::awaitable<std::optional<NetworkInput>> next();

 private:
  std::shared_ptr<detail::InputLanes> lanes_;
  int served_in_a_row_ = 0;
};

// The producing ends, shared by the peer's tasks. Dropping the last copy lets try_next see the end.
class InputSenders {
 public:
  explicit InputSenders(std::shared_ptr<detail::InputLanes> lanes);
  InputSenders(const InputSenders&);
  InputSenders& operator=(const InputSenders&) = delete;
  ~InputSenders();

  // Wait for room; false, with the input dropped, once the receiving end is gone.
  boost::asio::awaitable<bool> push_datagram(Datagram datagram);
  boost::asio::awaitable<bool> push_stream(turn::transport::TurnStream stream);
  // Never waits; false once the receiving end is gone.
  bool push_control(NetworkInput input);

 private:
  std::shared_ptr<detail::InputLanes> lanes_;
};

std::pair<InputSenders, PeerInputs> make_peer_inputs(const boost::asio::any_io_executor& executor);

}  // namespace ovindra::webrtc::host
