/*
 * Resolves TURN and STUN servers and opens TCP or TLS connections to TURN servers as coroutines
 * with time limits. For UDP only the address is returned; for streams a writer task and a reader
 * task share the connection on one strand. The owner's handle puts frames in a bounded queue for
 * the writer, while the reader splits received bytes into frames and reports them, or the loss of
 * the connection, to the owner's queue. Closing the handle stops the reader and lets the writer
 * flush before it shuts the stream down.
 */
#include "webrtc/turn/transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "utils/logging/log.hpp"
#include "webrtc/turn/framing.hpp"

namespace ovindra::webrtc::turn::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
// Operations give their error code as the first tuple element instead of throwing, so callers must
// look at it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadSize = 16384;
constexpr std::string_view kTimedOut = "timed out";

// Races the operation against a timer; whichever finishes first cancels the other. Empty means the
// time ran out, while an operation that failed in time still returns its tuple, so callers check
// both.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(asio::awaitable<T> operation, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(use_tuple));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return std::nullopt;
}

base::AppError network_error(std::string text) { return base::AppError::platform(std::move(text)); }

// TLS 1.2 or 1.3, no client certificate, the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured, which is how tests trust their own authority).
std::shared_ptr<asio::ssl::context> tls_client_context() {
  // Built on first use and then shared by all TLS connections, so a change here affects every one
  // of them.
  static const auto context = [] {
    auto made = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(made->native_handle(), TLS1_2_VERSION);
    made->set_default_verify_paths();
    // This checks only the certificate chain; the name is tied to each connection by
    // set_server_name.
    made->set_verify_mode(asio::ssl::verify_peer);
    return made;
  }();
  return context;
}

bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  // Runs one step past the end so that the last label is closed by the same branch as the others.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // An empty label is allowed only at the very end: "example.org." passes, "a..b" and "." do
      // not.
      if (label == 0 && i != name.size()) return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    if (!allowed || ++label > 63) return false;
  }
  return true;
}

// The server name the certificate must carry: an IP literal, else a DNS name (also sent as SNI).
Result<void> set_server_name(SSL* ssl, const std::string& host) {
  // An IP literal is checked against the certificate's addresses and gets no SNI, which carries
  // only DNS names.
  if (rtc::IpAddress::parse(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1) return {};
  } else if (is_dns_name(host)) {
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1) return {};
  }
  return unexpected(network_error("invalid TLS server name: " + host));
}

// A truncated stream is a TLS peer that closed TCP without a close_notify; it counts as an
// ordinary close.
bool is_closed_by_peer(const error_code& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

// One connection's stream and queue, shared by its two tasks; they run on the stream's strand.
template <class Stream>
struct StreamShared {
  // The queue takes its executor from the stream member, so the stream must stay declared before
  // it.
  explicit StreamShared(Stream s) : stream(std::move(s)), outgoing(stream.get_executor(), kOutgoingFrames) {}
  Stream stream;
  FrameQueue outgoing;
  asio::cancellation_signal reader_stop;
};

// Closes only the sending side. TLS first sends its close_notify, with a time limit so that a
// silent server cannot hold the writer; errors are ignored because the connection is ending
// anyway.
template <class Stream>
asio::awaitable<void> shut_down(Stream& stream) {
  if constexpr (std::is_same_v<Stream, tcp::socket>) {
    error_code ignored;
    stream.shutdown(tcp::socket::shutdown_send, ignored);
  } else {
    co_await with_timeout(stream.async_shutdown(use_tuple), kWriteTimeout);
    error_code ignored;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
  }
  co_return;
}

// Sends queued frames one at a time: each write is awaited before the next frame is taken, so
// frames cannot interleave on the stream. It holds a share of the stream, which keeps it alive
// after the owner's handle is gone.
template <class Stream>
asio::awaitable<void> stream_writer_task(std::shared_ptr<StreamShared<Stream>> shared) {
  for (;;) {
    auto [closed, frame] = co_await shared->outgoing.async_receive(use_tuple);
    if (closed || frame.empty()) break;  // the empty frame is the owner's end marker
    const auto written = co_await with_timeout(asio::async_write(shared->stream, asio::buffer(frame), use_tuple),
                                               kWriteTimeout);
    // Empty is a timeout, otherwise the first element is the write error. Either may leave half a
    // frame sent, so nothing more is written, not even a TLS shutdown.
    if (!written || std::get<0>(*written)) {
      shared->outgoing.close();  // later frames are refused to the owner
      co_return;
    }
  }
  // Closed before the shutdown, which can take up to kWriteTimeout, so frames are not accepted
  // that nobody would send.
  shared->outgoing.close();
  co_await shut_down(shared->stream);
}

// Hands one report to the owner, waiting for room; false once the owner has gone.
asio::awaitable<bool> report(TurnStreamQueue& queue, TurnStream stream) {
  auto [gone] = co_await queue.async_send(error_code{}, std::move(stream), use_tuple);
  co_return !gone;
}

// (Reports are built in named variables: GCC 12 destroys some temporaries inside co_await twice.)
template <class Stream>
asio::awaitable<void> stream_reader_task(std::uint64_t id, std::shared_ptr<StreamShared<Stream>> shared,
                                         std::shared_ptr<TurnStreamQueue> queue) {
  // Keeps an incomplete frame between reads, so a frame may be spread over several chunks.
  framing::StreamFramer framer;
  std::vector<std::uint8_t> chunk(kReadSize);
  for (;;) {
    auto [error, read] = co_await shared->stream.async_read_some(asio::buffer(chunk), use_tuple);
    // Looked at before the read error: a read cancelled by the owner also ends in an error, and it
    // must not be reported as a lost connection.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return;  // the owner ended the connection
    if (error || read == 0) {
      const bool closed = read == 0 || is_closed_by_peer(error);
      TurnStream lost{id, StreamLost{closed ? "the TURN server closed the connection" : error.message()}};
      co_await report(*queue, std::move(lost));
      co_return;
    }
    framer.append(std::span(chunk).first(read));
    for (;;) {
      auto next = framer.next();
      if (std::holds_alternative<framing::NeedMore>(next)) break;
      // Once the front is not a frame there is no way to find the next boundary, so the reader
      // reports the loss and stops.
      if (std::holds_alternative<framing::NotTurn>(next)) {
        TurnStream lost{id, StreamLost{"the TURN stream is not TURN"}};
        co_await report(*queue, std::move(lost));
        co_return;
      }
      // Waiting for room here stops reading the socket while the owner is behind.
      TurnStream data{id, std::move(std::get<framing::StreamFramer::Frame>(next).bytes)};
      // False means the owner's queue no longer takes reports, so reading on would serve nobody.
      if (!co_await report(*queue, std::move(data))) co_return;
    }
  }
}

// Starts both tasks and returns the owner's handle. Each task holds the shared state, so the
// stream lives until the handle and both tasks have let go of it.
template <class Stream>
std::shared_ptr<TurnStreamConnection> spawn_stream_tasks(std::uint64_t id, TurnTransport transport,
                                                         rtc::SocketAddress server, rtc::SocketAddress local, Stream stream,
                                                         std::shared_ptr<TurnStreamQueue> queue) {
  auto shared = std::make_shared<StreamShared<Stream>>(std::move(stream));
  const auto executor = shared->stream.get_executor();
  asio::co_spawn(executor, stream_writer_task(shared), asio::detached);
  // The slot connects reader_stop to this coroutine only; the writer keeps running to flush its
  // queue.
  asio::co_spawn(executor, stream_reader_task(id, shared, std::move(queue)),
                 asio::bind_cancellation_slot(shared->reader_stop.slot(), asio::detached));
  auto stop_reader = [weak = std::weak_ptr(shared), executor] {
    // The signal is posted to the stream's executor because the owner may call from another thread
    // and a cancellation signal must not be used concurrently with the reader. The weak pointer
    // means a late stop does nothing once the state is gone.
    asio::post(executor, [weak] {
      // Terminal is the one cancellation type that a spawned coroutine reacts to by default.
      if (const auto alive = weak.lock()) alive->reader_stop.emit(asio::cancellation_type::terminal);
    });
  };
  // Points at the queue but shares ownership of the whole shared state, so the handle needs no
  // knowledge of the stream's type.
  std::shared_ptr<FrameQueue> outgoing(shared, &shared->outgoing);
  return std::make_shared<TurnStreamConnection>(id, transport, server, local, std::move(outgoing),
                                                std::move(stop_reader));
}

}  // namespace

TurnStreamConnection::TurnStreamConnection(std::uint64_t id, TurnTransport transport, rtc::SocketAddress server,
                                           rtc::SocketAddress local, std::shared_ptr<FrameQueue> outgoing,
                                           std::function<void()> stop_reader)
    : id_(id),
      transport_(transport),
      server_(server),
      local_(local),
      outgoing_(std::move(outgoing)),
      stop_reader_(std::move(stop_reader)) {}

// Dropping the last reference to the handle therefore ends the connection as close() does.
TurnStreamConnection::~TurnStreamConnection() { close(); }

// Never waits: false means the connection is closed or the queue has no room, and the frame is not
// sent. An empty frame is refused because the writer would take it as the end marker.
bool TurnStreamConnection::send(Frame frame) {
  if (!outgoing_ || frame.empty()) return false;
  return outgoing_->try_send(error_code{}, std::move(frame));
}

void TurnStreamConnection::close() {
  if (!outgoing_) return;
  // The reader is stopped first, so the shutdown that follows is not reported to the owner as a
  // lost connection.
  stop_reader_();
  // The end marker lets the writer flush what is queued (a release, say); with no room left, stop at once.
  if (!outgoing_->try_send(error_code{}, Frame{})) outgoing_->close();
  // Makes a second close(), such as the destructor's, do nothing and later sends return false.
  outgoing_.reset();
}

rtc::SocketAddress from_endpoint(const asio::ip::address& address, std::uint16_t port) {
  if (address.is_v4()) return {rtc::IpAddress::v4(address.to_v4().to_bytes()), port};
  return {rtc::IpAddress::v6(address.to_v6().to_bytes()), port};
}

asio::ip::address to_asio(const rtc::IpAddress& address) {
  const auto octets = address.octets();
  if (address.is_v4()) return asio::ip::address_v4({octets[0], octets[1], octets[2], octets[3]});
  asio::ip::address_v6::bytes_type bytes{};
  // For IPv6, octets() must give at most 16 bytes, the size of the target array.
  std::copy(octets.begin(), octets.end(), bytes.begin());
  return asio::ip::address_v6(bytes);
}

// Keeps the resolver's order. A name that has only IPv6 addresses gives a success with an empty
// list, so callers must test for empty as well as for an error.
asio::awaitable<Result<std::vector<rtc::SocketAddress>>> resolve_ipv4(std::string host, std::uint16_t port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  const auto service = std::to_string(port);
  auto resolved = co_await with_timeout(resolver.async_resolve(host, service, use_tuple), kResolveTimeout);
  // resolve_or_warn compares against this exact text to tell a timeout from other failures; change
  // both together.
  if (!resolved) co_return unexpected(network_error(std::string(kTimedOut)));
  auto& [error, results] = *resolved;
  if (error) co_return unexpected(network_error(error.message()));
  std::vector<rtc::SocketAddress> addresses;
  for (const auto& entry : results)
    if (entry.endpoint().address().is_v4()) addresses.push_back(from_endpoint(entry.endpoint()));
  co_return addresses;
}

// The socket is created on the given executor and stays bound to it, which is what later puts the
// stream's tasks on the strand.
asio::awaitable<Result<tcp::socket>> connect_tcp(rtc::SocketAddress server, asio::any_io_executor executor) {
  tcp::socket socket(executor);
  const auto connected = co_await with_timeout(socket.async_connect(to_endpoint<tcp::endpoint>(server), use_tuple),
                                               kConnectTimeout);
  if (!connected) co_return unexpected(network_error("TCP connect timed out"));
  if (const auto [error] = *connected; error) co_return unexpected(network_error(error.message()));
  error_code error;
  // Turns off Nagle's algorithm, so small frames are not held back to be merged with later ones.
  socket.set_option(tcp::no_delay(true), error);
  if (error) co_return unexpected(network_error(error.message()));
  co_return std::move(socket);
}

namespace {

// The IPv4 addresses of a server, or none with the warning the caller's target logs.
asio::awaitable<std::vector<rtc::SocketAddress>> resolve_or_warn(const char* target, const char* what,
                                                            std::string host, std::uint16_t port) {
  auto resolved = co_await resolve_ipv4(host, port);
  if (resolved) co_return std::move(*resolved);
  const auto& reason = resolved.error().detail();
  namespace logging = utils::logging;
  const auto field = logging::untrusted(host);
  if (reason == kTimedOut)
    logging::warn(target, std::string("resolving the ") + what + " server timed out", {{"host", field}});
  else
    logging::warn(target, std::string("cannot resolve the ") + what + " server: " + reason, {{"host", field}});
  co_return std::vector<rtc::SocketAddress>{};
}

asio::awaitable<Result<std::shared_ptr<TurnStreamConnection>>> connect_stream(
    TurnServer server, rtc::SocketAddress address, std::uint64_t id, std::shared_ptr<TurnStreamQueue> queue) {
  // The reader and writer use the same stream at the same time; the strand keeps their steps from
  // running in parallel when the executor has several threads.
  auto executor = asio::make_strand(co_await asio::this_coro::executor);
  auto connected = co_await connect_tcp(address, executor);
  if (!connected) co_return unexpected(std::move(connected).error());
  auto socket = std::move(*connected);
  error_code error;
  // Read here because the socket is moved away below, into the tasks or the TLS stream.
  const auto local_endpoint = socket.local_endpoint(error);
  if (error) co_return unexpected(network_error(error.message()));
  const auto local = from_endpoint(local_endpoint);
  if (server.transport == TurnTransport::Tcp)
    co_return spawn_stream_tasks(id, server.transport, address, local, std::move(socket), std::move(queue));

  asio::ssl::stream<tcp::socket> tls(std::move(socket), *tls_client_context());
  // Must come before the handshake: SNI travels in its first message, and the name is compared
  // while the certificate is verified.
  if (auto named = set_server_name(tls.native_handle(), server.host); !named)
    co_return unexpected(std::move(named).error());
  const auto handshake = co_await with_timeout(tls.async_handshake(asio::ssl::stream_base::client, use_tuple),
                                               kHandshakeTimeout);
  if (!handshake) co_return unexpected(network_error("TLS handshake timed out"));
  if (const auto [failed] = *handshake; failed) co_return unexpected(network_error(failed.message()));
  co_return spawn_stream_tasks(id, server.transport, address, local, std::move(tls), std::move(queue));
}

}  // namespace

// Failures come back as TurnUnreachable with a reason. Only the first IPv4 address is tried, even
// if the name has several.
asio::awaitable<ConnectReport> connect(TurnServer server, std::uint64_t connection_id,
                                       std::shared_ptr<TurnStreamQueue> stream_queue) {
  constexpr const char* kTarget = "ovindra_lib::webrtc::turn::transport";
  const auto addresses = co_await resolve_or_warn(kTarget, "TURN", server.host, server.port);
  // Covers a failed lookup and a name without IPv4 addresses alike.
  if (addresses.empty()) co_return TurnUnreachable{server.transport, "cannot resolve " + server.host};
  // No socket is opened for UDP; the caller gets the address, and the connection id and queue go
  // unused.
  if (server.transport == TurnTransport::Udp) co_return TurnUdp{addresses.front()};
  auto connection = co_await connect_stream(server, addresses.front(), connection_id, std::move(stream_queue));
  if (!connection) co_return TurnUnreachable{server.transport, connection.error().detail()};
  co_return TurnStreamConnected{std::move(*connection)};
}

// Resolves the URLs one after another, so slow lookups add up, each limited by kResolveTimeout. A
// URL that does not parse is skipped, and a failed lookup is logged and adds no address.
asio::awaitable<std::vector<rtc::SocketAddress>> resolve_stun_servers(std::vector<std::string> urls) {
  constexpr const char* kTarget = "ovindra_lib::webrtc::stun";
  std::vector<rtc::SocketAddress> servers;
  for (const auto& url : urls) {
    const auto server = parse_stun_url(url);
    if (!server) continue;
    const auto resolved = co_await resolve_or_warn(kTarget, "STUN", server->host, server->port);
    servers.insert(servers.end(), resolved.begin(), resolved.end());
  }
  // Removes only neighbouring repeats, since the list stays in URL order: A, A, B becomes A, B,
  // while A, B, A stays as it is.
  servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
  co_return servers;
}

}  // namespace ovindra::webrtc::turn::transport
