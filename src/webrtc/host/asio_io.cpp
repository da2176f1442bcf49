#include "webrtc/host/asio_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <list>

#include "utils/logging/log.hpp"

namespace ovindra::webrtc::host {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::webrtc::host";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReceiveBuffer = 2048;

}  // namespace

// One local socket; its reader and deferred sends run on its strand, the media path's sends
// go straight to the descriptor without waiting.
struct AsioPeerIo::LocalSocket {
  LocalSocket(asio::strand<asio::any_io_executor> on, udp::socket s) : strand(std::move(on)), socket(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  udp::socket socket;
  rtc::SocketAddress local;
};

// The STUN and TURN tasks of one peer, on one strand so that they can be aborted from there.
struct AsioPeerIo::Tasks {
  explicit Tasks(asio::strand<asio::any_io_executor> on, std::shared_ptr<turn::transport::TurnStreamQueue> queue)
      : strand(std::move(on)), stream_queue(std::move(queue)) {}
  asio::strand<asio::any_io_executor> strand;
  std::list<asio::cancellation_signal> signals;  // touched on the strand only
  std::shared_ptr<turn::transport::TurnStreamQueue> stream_queue;
};

namespace {

using LocalSocket = AsioPeerIo::LocalSocket;
using Tasks = AsioPeerIo::Tasks;

SendResult send_now(LocalSocket& socket, std::span<const std::uint8_t> bytes, const rtc::SocketAddress& to) {
  const auto endpoint = turn::transport::to_endpoint<udp::endpoint>(to);
  const auto sent = ::sendto(socket.socket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             endpoint.data(), static_cast<socklen_t>(endpoint.size()));
  if (sent >= 0) return {};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {SendResult::Outcome::WouldBlock, {}};
  return {SendResult::Outcome::Failed, base::errno_text(errno)};
}

void log_send_failure(const std::string& error, const LocalSocket& socket, const rtc::SocketAddress& to) {
  logging::debug(kLog, "UDP send failed: " + error, {{"from", socket.local.to_string()}, {"to", to.to_string()}});
}

// One datagram that met a full socket buffer: sent once the socket can take it.
asio::awaitable<void> send_datagram_task(std::shared_ptr<LocalSocket> socket, std::vector<std::uint8_t> bytes,
                                         rtc::SocketAddress to) {
  auto [waited] = co_await socket->socket.async_wait(udp::socket::wait_write, use_tuple);
  if (waited) {
    if (waited != asio::error::operation_aborted) log_send_failure(waited.message(), *socket, to);
    co_return;
  }
  if (auto sent = send_now(*socket, bytes, to); sent.outcome != SendResult::Outcome::Sent)
    log_send_failure(sent.outcome == SendResult::Outcome::Failed ? sent.error : "the socket would block", *socket, to);
}

bool is_connection_reset(const error_code& error) {
  // ICMP port unreachable for an earlier send shows up on Linux as a refused connection.
  return error == asio::error::connection_reset || error == asio::error::connection_refused;
}

asio::awaitable<void> udp_reader_task(std::shared_ptr<LocalSocket> socket, InputSenders senders) {
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  udp::endpoint from;
  for (;;) {
    auto [error, received] = co_await socket->socket.async_receive_from(asio::buffer(buffer), from, use_tuple);
    if (error == asio::error::operation_aborted) co_return;  // the peer has gone
    if (is_connection_reset(error)) continue;
    if (error) {
      logging::warn(kLog, "UDP receive failed: " + error.message(), {{"destination", socket->local.to_string()}});
      co_return;
    }
    Datagram datagram{{buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)},
                      std::chrono::steady_clock::now(),
                      turn::transport::from_endpoint(from),
                      socket->local};
    if (!co_await senders.push_datagram(std::move(datagram))) co_return;
  }
}

// The TURN stream readers report into a channel of the transport's own; this hands each frame
// on into the peer's stream queue, waiting for room, so the back-pressure reaches the readers.
asio::awaitable<void> forward_streams(std::shared_ptr<turn::transport::TurnStreamQueue> queue, InputSenders senders) {
  for (;;) {
    auto [closed, stream] = co_await queue->async_receive(use_tuple);
    if (closed) co_return;
    if (!co_await senders.push_stream(std::move(stream))) co_return;
  }
}

NetworkInput to_input(turn::transport::ConnectReport report) {
  return std::visit([](auto&& value) -> NetworkInput { return std::move(value); }, std::move(report));
}

void spawn_task(const std::shared_ptr<Tasks>& tasks, asio::awaitable<void> task) {
  asio::post(tasks->strand, [tasks, task = std::move(task)]() mutable {
    auto& signal = tasks->signals.emplace_back();
    // The task keeps the signals alive while it may still look at its slot.
    auto holder = [](std::shared_ptr<Tasks> keep, asio::awaitable<void> body) -> asio::awaitable<void> {
      co_await std::move(body);
      (void)keep;
    };
    asio::co_spawn(tasks->strand, holder(tasks, std::move(task)), asio::bind_cancellation_slot(signal.slot(), asio::detached));
  });
}

}  // namespace

AsioPeerIo::AsioPeerIo(asio::any_io_executor executor, InputSenders senders)
    : executor_(std::move(executor)), senders_(std::move(senders)) {}

Result<std::unique_ptr<AsioPeerIo>> AsioPeerIo::open(const asio::any_io_executor& executor,
                                                     const std::vector<rtc::IpAddress>& addresses, InputSenders senders) {
  std::unique_ptr<AsioPeerIo> io(new AsioPeerIo(executor, senders));
  for (const auto& address : addresses) {
    auto strand = asio::make_strand(executor);
    udp::socket socket(strand);
    error_code error;
    socket.open(address.is_v4() ? udp::v4() : udp::v6(), error);
    if (!error) socket.bind(udp::endpoint(turn::transport::to_asio(address), 0), error);
    if (error) {
      logging::warn(kLog, "cannot open a UDP socket: " + error.message(), {{"ip", address.to_string()}});
      continue;
    }
    io->sockets_.push_back(std::make_shared<LocalSocket>(std::move(strand), std::move(socket)));
  }
  if (io->sockets_.empty()) return unexpected(base::AppError::platform("no usable local network address for the video connection"));
  for (auto& socket : io->sockets_) {
    error_code error;
    const auto endpoint = socket->socket.local_endpoint(error);
    if (error) return unexpected(base::AppError::io(std::error_code(error.value(), std::system_category())));
    socket->local = turn::transport::from_endpoint(endpoint);
    io->local_addresses_.push_back(socket->local);
  }
  auto queue = std::make_shared<turn::transport::TurnStreamQueue>(executor, PeerInputs::kStreamCapacity);
  io->tasks_ = std::make_shared<Tasks>(asio::make_strand(executor), queue);
  asio::co_spawn(executor, forward_streams(queue, senders), asio::detached);
  for (auto& socket : io->sockets_) asio::co_spawn(socket->strand, udp_reader_task(socket, senders), asio::detached);
  return io;
}

AsioPeerIo::~AsioPeerIo() {
  for (auto& socket : sockets_) {
    asio::post(socket->strand, [socket] {
      error_code ignored;
      socket->socket.close(ignored);
    });
  }
  if (!tasks_) return;
  tasks_->stream_queue->close();
  asio::post(tasks_->strand, [tasks = tasks_] {
    for (auto& signal : tasks->signals) signal.emit(asio::cancellation_type::terminal);
  });
}

std::chrono::steady_clock::time_point AsioPeerIo::now() { return std::chrono::steady_clock::now(); }
std::chrono::system_clock::time_point AsioPeerIo::wall_now() { return std::chrono::system_clock::now(); }

SendResult AsioPeerIo::try_send(std::size_t socket, std::span<const std::uint8_t> bytes, const rtc::SocketAddress& to) {
  return send_now(*sockets_.at(socket), bytes, to);
}

void AsioPeerIo::send_datagram(std::size_t index, std::span<const std::uint8_t> bytes, const rtc::SocketAddress& to) {
  auto& socket = sockets_.at(index);
  const auto sent = send_now(*socket, bytes, to);
  if (sent.outcome == SendResult::Outcome::Failed) log_send_failure(sent.error, *socket, to);
  if (sent.outcome != SendResult::Outcome::WouldBlock) return;
  asio::co_spawn(socket->strand, send_datagram_task(socket, {bytes.begin(), bytes.end()}, to), asio::detached);
}

void AsioPeerIo::resolve_stun_servers(std::vector<signaling::IceServer> servers) {
  auto task = [](std::vector<signaling::IceServer> list, InputSenders senders) -> asio::awaitable<void> {
    std::vector<std::string> urls;
    for (const auto& server : list) urls.insert(urls.end(), server.urls.begin(), server.urls.end());
    auto addresses = co_await turn::transport::resolve_stun_servers(std::move(urls));
    StunResolved resolved{std::move(addresses)};
    senders.push_control(std::move(resolved));
  };
  spawn_task(tasks_, task(std::move(servers), senders_));
}

void AsioPeerIo::connect_turn(turn::TurnServer server, std::uint64_t connection_id) {
  auto task = [](turn::TurnServer to, std::uint64_t id, std::shared_ptr<turn::transport::TurnStreamQueue> queue,
                 InputSenders senders) -> asio::awaitable<void> {
    auto report = co_await turn::transport::connect(std::move(to), id, std::move(queue));
    senders.push_control(to_input(std::move(report)));
  };
  spawn_task(tasks_, task(std::move(server), connection_id, tasks_->stream_queue, senders_));
}

}  // namespace ovindra::webrtc::host
