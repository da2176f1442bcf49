#pragma once
// A TURN client driven the way the host peer will drive one: the Binding and allocation state
// machines over a UDP socket or a TCP/TLS stream connection, on a coroutine, with a clock
// that a test can move ahead (the server's own timers keep running in real time).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "webrtc/turn/allocation.hpp"
#include "webrtc/turn/transport.hpp"

namespace ovindra::webrtc::turn::lab {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// One datagram from a UDP socket within `wait`, with its sender.
struct Datagram {
  rtc::stun::codec::Bytes bytes;
  rtc::SocketAddress from;
};
asio::awaitable<std::optional<Datagram>> receive_datagram(asio::ip::udp::socket& socket, milliseconds wait);

class TurnClient {
 public:
  // Over udp the client opens its own socket on `local_ip`; over tcp and tls it connects.
  static asio::awaitable<Result<std::unique_ptr<TurnClient>>> open(TurnServer server, std::string local_ip,
                                                                   std::string username, std::string password);
  ~TurnClient();

  Instant now() const { return std::chrono::steady_clock::now() + skew_; }
  void skip_to(Instant at);

  // The address the server sees, from one Binding exchange.
  asio::awaitable<std::optional<rtc::SocketAddress>> binding(milliseconds limit);

  TurnAllocation& allocation() { return allocation_; }
  // Runs until the allocation reports an event or `limit` of real time passed.
  asio::awaitable<std::optional<TurnEvent>> next_event(milliseconds limit);
  // Runs for `span` of real time; events are kept for next_event.
  asio::awaitable<void> run_for(milliseconds span);
  // Sends the allocation's queued messages, keeps its events.
  void flush();
  void send(const rtc::stun::codec::Bytes& bytes);

  // Every message the allocation sent to the server, in order.
  const std::vector<rtc::stun::codec::Bytes>& sent() const { return sent_; }
  const rtc::SocketAddress& local() const { return local_; }
  const rtc::SocketAddress& server() const { return server_; }
  // ChannelData frames among what the server delivered.
  std::size_t channel_data_received() const { return channel_data_received_; }
  const std::optional<std::string>& lost() const { return lost_; }
  // The UDP socket of a client over udp, for a caller that sends in bulk itself.
  asio::ip::udp::socket* udp_socket() { return udp_ ? &*udp_ : nullptr; }

 private:
  TurnClient(bool stream, rtc::SocketAddress server, std::string username, std::string password);
  asio::awaitable<std::optional<rtc::stun::codec::Bytes>> receive(milliseconds wait);

  std::optional<asio::ip::udp::socket> udp_;
  std::shared_ptr<transport::TurnStreamQueue> stream_queue_;
  std::shared_ptr<transport::TurnStreamConnection> connection_;
  rtc::SocketAddress server_;
  rtc::SocketAddress local_;
  TurnAllocation allocation_;
  std::deque<TurnEvent> events_;
  std::vector<rtc::stun::codec::Bytes> sent_;
  std::chrono::steady_clock::duration skew_{};
  std::size_t channel_data_received_ = 0;
  std::optional<std::string> lost_;
};

}  // namespace ovindra::webrtc::turn::lab
