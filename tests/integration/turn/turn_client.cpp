/*
 * Drives the Binding and allocation state machines over real I/O: binding and next_event poll a
 * machine for output, send what it wants sent, then wait for a message or the next deadline and
 * feed the outcome back. TurnClient::open picks a UDP socket or a stream connection, and send and
 * receive hide that choice from those loops. Two clocks are in use: the machines see now(), which
 * skip_to can move ahead, while the limits of next_event and run_for count real time.
 */
#include "integration/turn/turn_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "webrtc/turn/binding.hpp"

namespace ovindra::webrtc::turn::lab {
namespace {

using boost::system::error_code;
using asio::ip::udp;

// Cancels whatever `slot_of` is bound to once `wait` has passed. A result that already arrived
// is still delivered, so nothing is lost the way a race between two operations would lose it.
class Deadline {
 public:
  Deadline(asio::any_io_executor executor, milliseconds wait)
      : signal_(std::make_shared<asio::cancellation_signal>()), timer_(executor, wait) {
    // The handler holds a share of the signal because it can still run after the Deadline is gone:
    // cancelling the timer makes it complete later, with an error. It must not emit then, as the
    // receive has already ended.
    timer_.async_wait([signal = signal_](error_code error) {
      if (!error) signal->emit(asio::cancellation_type::terminal);
    });
  }
  ~Deadline() { timer_.cancel(); }
  auto token() { return asio::bind_cancellation_slot(signal_->slot(), asio::as_tuple(asio::use_awaitable)); }

 private:
  std::shared_ptr<asio::cancellation_signal> signal_;
  asio::steady_timer timer_;
};

}  // namespace

asio::awaitable<std::optional<Datagram>> receive_datagram(udp::socket& socket, milliseconds wait) {
  std::vector<std::uint8_t> buffer(2048);
  udp::endpoint sender;
  Deadline deadline(socket.get_executor(), wait);
  auto [error, size] = co_await socket.async_receive_from(asio::buffer(buffer), sender, deadline.token());
  if (error) co_return std::nullopt;
  buffer.resize(size);
  co_return Datagram{std::move(buffer), transport::from_endpoint(sender)};
}

TurnClient::TurnClient(bool stream, rtc::SocketAddress server, std::string username, std::string password)
    : server_(server), allocation_(stream, server, std::move(username), std::move(password)) {}

TurnClient::~TurnClient() {
  if (connection_) connection_->close();
}

asio::awaitable<Result<std::unique_ptr<TurnClient>>> TurnClient::open(TurnServer server, std::string local_ip,
                                                                      std::string username, std::string password) {
  auto executor = co_await asio::this_coro::executor;
  auto queue = std::make_shared<transport::TurnStreamQueue>(executor, 256);
  auto report = co_await transport::connect(server, 1, queue);
  if (const auto* unreachable = std::get_if<transport::TurnUnreachable>(&report))
    co_return unexpected(base::AppError::platform(unreachable->message));
  if (const auto* udp_server = std::get_if<transport::TurnUdp>(&report)) {
    std::unique_ptr<TurnClient> client(new TurnClient(false, udp_server->server, username, password));
    // Port 0 lets the system pick a free port, so local_ is read back from the bound socket. Over
    // a stream both addresses come from the connection and local_ip is not used.
    client->udp_.emplace(executor, udp::endpoint(asio::ip::make_address(local_ip), 0));
    client->local_ = transport::from_endpoint(client->udp_->local_endpoint());
    co_return client;
  }
  auto connection = std::get<transport::TurnStreamConnected>(report).connection;
  std::unique_ptr<TurnClient> client(new TurnClient(true, connection->server(), username, password));
  client->local_ = connection->local();
  client->connection_ = std::move(connection);
  client->stream_queue_ = std::move(queue);
  co_return client;
}

// Time only moves forward. With now() at 100 s, skipping to 400 s adds 300 s to skew_; an instant
// already passed changes nothing.
void TurnClient::skip_to(Instant at) {
  if (at > now()) skew_ += at - now();
}

void TurnClient::send(const rtc::stun::codec::Bytes& bytes) {
  if (udp_) {
    error_code ignored;
    udp_->send_to(asio::buffer(bytes), transport::to_endpoint<udp::endpoint>(server_), 0, ignored);
  } else {
    connection_->send(bytes);
  }
}

// poll_output gives one item at a time, so this loops until the output is neither a message nor an
// event. It has to follow each input to the allocation, or its replies stay queued; next_event
// calls it at the top of its loop.
void TurnClient::flush() {
  for (;;) {
    auto output = allocation_.poll_output();
    if (auto* transmit = std::get_if<Transmit>(&output)) {
      send(transmit->bytes);
      sent_.push_back(std::move(transmit->bytes));
    } else if (auto* event = std::get_if<TurnEvent>(&output)) {
      events_.push_back(std::move(*event));
    } else {
      return;
    }
  }
}

// The result is empty when the wait passed, when the stream was lost, and when a datagram came
// from an address other than the server's. That last case ends the wait early, so callers loop and
// work out the remaining time again.
asio::awaitable<std::optional<rtc::stun::codec::Bytes>> TurnClient::receive(milliseconds wait) {
  if (udp_) {
    auto datagram = co_await receive_datagram(*udp_, wait);
    if (!datagram || datagram->from != server_) co_return std::nullopt;
    co_return std::move(datagram->bytes);
  }
  if (lost_) co_return std::nullopt;
  Deadline deadline(co_await asio::this_coro::executor, wait);
  auto [error, stream] = co_await stream_queue_->async_receive(deadline.token());
  if (error) co_return std::nullopt;
  if (auto* lost = std::get_if<transport::StreamLost>(&stream.payload)) {
    lost_ = lost->reason;
    co_return std::nullopt;
  }
  co_return std::move(std::get<transport::Frame>(stream.payload));
}

asio::awaitable<std::optional<rtc::SocketAddress>> TurnClient::binding(milliseconds limit) {
  BindingClient client(!udp_.has_value(), limit);
  client.start(server_, now());
  for (;;) {
    auto output = client.poll_output();
    if (auto* request = std::get_if<BindingClient::Send>(&output)) {
      send(request->bytes);
      continue;
    }
    if (auto* event = std::get_if<BindingClient::Event>(&output)) {
      const auto* succeeded = std::get_if<BindingClient::Succeeded>(event);
      co_return succeeded ? std::optional(succeeded->mapped) : std::nullopt;
    }
    // Rounded up, since rounding down would turn the last 0.4 ms into a wait of 0 and spin until
    // the deadline. A deadline already passed gives a negative wait, raised to 0 below.
    const auto wait = std::chrono::ceil<milliseconds>(std::get<Timeout>(output).at - now());
    auto bytes = co_await receive(std::max(wait, milliseconds(0)));
    if (lost_) co_return std::nullopt;
    if (bytes) client.handle_message(*bytes);
    client.handle_timeout(now());
  }
}

asio::awaitable<std::optional<TurnEvent>> TurnClient::next_event(milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    flush();
    if (!events_.empty()) {
      auto event = std::move(events_.front());
      events_.pop_front();
      co_return event;
    }
    const auto real_now = std::chrono::steady_clock::now();
    if (real_now >= end || lost_) co_return std::nullopt;
    auto wait = std::chrono::ceil<milliseconds>(end - real_now);
    // The allocation's deadline is compared with the skewed now(), the limit with the real clock.
    // After a skip_to past the deadline the wait is 0, so handle_timeout follows without a real
    // delay unless a message is already there.
    if (const auto due = allocation_.next_deadline())
      wait = std::min(wait, std::max(milliseconds(0), std::chrono::ceil<milliseconds>(*due - now())));
    if (auto bytes = co_await receive(wait)) {
      // ChannelData and STUN share the connection and differ in the top two bits: a first byte of
      // 0x40 to 0x7F starts a channel number, while a STUN message starts below 0x40.
      if (!bytes->empty() && (*bytes)[0] >= 0x40 && (*bytes)[0] < 0x80) ++channel_data_received_;
      allocation_.handle_message(*bytes, now());
    } else {
      allocation_.handle_timeout(now());
    }
  }
}

asio::awaitable<void> TurnClient::run_for(milliseconds span) {
  // Events are set aside here because next_event takes from the front of events_ and would return
  // the same one again and again if it were put straight back.
  std::deque<TurnEvent> kept;
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    auto event = co_await next_event(std::chrono::ceil<milliseconds>(end - std::chrono::steady_clock::now()));
    if (!event) break;
    kept.push_back(std::move(*event));
  }
  for (auto& event : kept) events_.push_back(std::move(event));
}

}  // namespace ovindra::webrtc::turn::lab
