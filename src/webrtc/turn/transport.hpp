#pragma once
// Reaching a TURN server: resolving it, and over TCP or TLS one stream connection per server
// with a writer task fed by a bounded outgoing queue and a reader task that splits the stream
// into frames and hands them on through the owner's bounded TURN stream queue.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "rtc/stun/address.hpp"
#include "webrtc/turn/server_url.hpp"

namespace ovindra::webrtc::turn::transport {

using Frame = std::vector<std::uint8_t>;

inline constexpr std::size_t kOutgoingFrames = 512;
inline constexpr auto kResolveTimeout = std::chrono::seconds(3);
inline constexpr auto kConnectTimeout = std::chrono::seconds(3);
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(3);
inline constexpr auto kWriteTimeout = std::chrono::seconds(5);

struct StreamLost {
  std::string reason;
};
// What a stream reader hands on: one complete STUN message or ChannelData frame (padding
// removed), or the end of the stream.
struct TurnStream {
  std::uint64_t connection_id;
  std::variant<Frame, StreamLost> payload;
};
using TurnStreamQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, TurnStream)>;
using FrameQueue = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Frame)>;

// One TCP or TLS connection to a TURN server. Ending it (close, or the last owner letting go)
// stops the reader; the writer sends what is already queued, then shuts the stream down.
class TurnStreamConnection {
 public:
  TurnStreamConnection(std::uint64_t id, TurnTransport transport, rtc::SocketAddress server, rtc::SocketAddress local,
                       std::shared_ptr<FrameQueue> outgoing, std::function<void()> stop_reader);
  ~TurnStreamConnection();
  TurnStreamConnection(const TurnStreamConnection&) = delete;
  TurnStreamConnection& operator=(const TurnStreamConnection&) = delete;

  std::uint64_t id() const { return id_; }
  TurnTransport transport() const { return transport_; }
  const rtc::SocketAddress& server() const { return server_; }
  const rtc::SocketAddress& local() const { return local_; }

  // Never waits: false (and the frame dropped) when the queue is full or the writer has ended.
  bool send(Frame frame);
  void close();

 private:
  std::uint64_t id_;
  TurnTransport transport_;
  rtc::SocketAddress server_;
  rtc::SocketAddress local_;
  std::shared_ptr<FrameQueue> outgoing_;
  std::function<void()> stop_reader_;
};

// What connecting to one TURN server gives.
struct TurnUdp {
  rtc::SocketAddress server;  // allocations then run over the owner's own UDP sockets
};
struct TurnStreamConnected {
  std::shared_ptr<TurnStreamConnection> connection;
};
struct TurnUnreachable {
  TurnTransport transport;
  std::string message;
};
using ConnectReport = std::variant<TurnUdp, TurnStreamConnected, TurnUnreachable>;

// Resolves, then for tcp and tls connects once (no retry) and starts the stream's two tasks,
// which report on `stream_queue`. The TLS server is verified against the system trust store.
boost::asio::awaitable<ConnectReport> connect(TurnServer server, std::uint64_t connection_id,
                                              std::shared_ptr<TurnStreamQueue> stream_queue);

// The IPv4 addresses of a host, in the resolver's order; an error or the time-out is an error.
boost::asio::awaitable<Result<std::vector<rtc::SocketAddress>>> resolve_ipv4(std::string host, std::uint16_t port);

// TCP connect under its time-out, with TCP_NODELAY.
boost::asio::awaitable<Result<boost::asio::ip::tcp::socket>> connect_tcp(rtc::SocketAddress server,
                                                                         boost::asio::any_io_executor executor);

// The "stun:" servers among the URLs, resolved one after the other; unresolvable ones are skipped
// with a warning, adjacent duplicates removed.
boost::asio::awaitable<std::vector<rtc::SocketAddress>> resolve_stun_servers(std::vector<std::string> urls);

rtc::SocketAddress from_endpoint(const boost::asio::ip::address& address, std::uint16_t port);
template <class Endpoint>
rtc::SocketAddress from_endpoint(const Endpoint& endpoint) {
  return from_endpoint(endpoint.address(), endpoint.port());
}
boost::asio::ip::address to_asio(const rtc::IpAddress& address);
template <class Endpoint>
Endpoint to_endpoint(const rtc::SocketAddress& address) {
  return Endpoint(to_asio(address.ip), address.port);
}

}  // namespace ovindra::webrtc::turn::transport
