#include "signaling/lan_tcp/lan_tcp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <memory>
#include <sstream>

#include "signaling/lan_tcp/frame.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::signaling::lan_tcp {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
namespace logging = utils::logging;

namespace {

constexpr std::string_view kTarget = "ovindra_lib::signaling::lan_tcp";
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::string address_text(const tcp::endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

std::string error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return base::errno_text(error.value());
  return error.message();
}

void shut_sending(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// The records of one connection, each with the peer's address.
class ConnectionLog {
 public:
  ConnectionLog(const tcp::endpoint& peer, Records records)
      : peer_(address_text(peer)), written_(records == Records::written) {}

  void write(logging::Level level, std::string_view message, std::string_view kind = {}) const {
    if (!written_) return;
    if (kind.empty()) logging::write(level, kTarget, message, {{"peer", peer_}});
    else logging::write(level, kTarget, message, {{"peer", peer_}, {"kind", kind}});
  }

 private:
  std::string peer_;
  bool written_;
};

asio::awaitable<void> reader_task(ConnectionLog log, std::shared_ptr<tcp::socket> socket,
                                  QueueSender<SignalMessage> inbound) {
  auto ended = [&](const std::string& why) { log.write(logging::Level::Debug, "signaling connection ended: " + why); };
  FrameReader frames;
  std::array<char, 4096> buffer;
  for (;;) {
    while (auto output = frames.poll_output()) {
      if (auto* error = std::get_if<FrameError>(&*output)) co_return ended(error->text);
      auto message = SignalMessage::from_json(std::get<std::string>(*output));
      if (!message) {
        log.write(logging::Level::Warn, "invalid signaling message, closing: " + message.error());
        co_return;
      }
      log.write(logging::Level::Debug, "signal received", message->kind_name());
      auto queued = inbound.push(std::move(*message));  // apart from the co_await, as in SignalChannel::send
      if (!co_await std::move(queued)) co_return;
    }
    auto [error, got] = co_await socket->async_read_some(asio::buffer(buffer), kAwait);
    if (error == asio::error::eof) {
      if (!frames.at_clean_end()) ended("the connection ended inside a frame");
      co_return;
    }
    if (error == asio::error::operation_aborted) co_return;
    if (error) co_return ended(error_text(error));
    frames.handle_input(std::string_view(buffer.data(), got));
  }
}

asio::awaitable<void> writer_task(ConnectionLog log, std::shared_ptr<tcp::socket> socket,
                                  QueueReceiver<SignalMessage> outbound) {
  for (;;) {
    auto message = co_await outbound.pop();
    if (!message) {
      shut_sending(*socket);
      co_return;
    }
    auto text = message->to_json();
    if (!text) {
      logging::error(kTarget, "cannot encode signaling message: " + text.error());
      continue;
    }
    log.write(logging::Level::Debug, "signal sent", message->kind_name());
    auto frame = encode_frame(*text);
    std::string failure;
    if (!frame) {
      failure = frame.error();
    } else if (auto [error, sent] = co_await asio::async_write(*socket, asio::buffer(*frame), kAwait); error) {
      failure = error_text(error);
    }
    if (!failure.empty()) {
      log.write(logging::Level::Debug, "cannot send signaling message: " + failure);
      // Closed before the peer can see the end, so that no later send is taken and then dropped.
      outbound.release();
      shut_sending(*socket);
      co_return;
    }
  }
}

}  // namespace

Expected<SignalChannel, std::error_code> open_channel(tcp::socket stream, Records records) {
  boost::system::error_code error;
  const tcp::endpoint peer = stream.remote_endpoint(error);
  if (!error) stream.set_option(tcp::no_delay(true), error);
  if (error) return unexpected(std::error_code(error.value(), std::system_category()));

  // Both tasks share the socket, so they share a strand.
  auto strand = asio::make_strand(stream.get_executor());
  auto socket = std::make_shared<tcp::socket>(std::move(stream));
  auto [inbound_sender, inbound_receiver] = make_queue<SignalMessage>(strand, kQueueCapacity);
  auto [outbound_sender, outbound_receiver] = make_queue<SignalMessage>(strand, kQueueCapacity);
  std::vector<TaskHandle> tasks;
  const ConnectionLog log(peer, records);
  tasks.push_back(spawn_task(strand, reader_task(log, socket, std::move(inbound_sender))));
  tasks.push_back(spawn_task(strand, writer_task(log, socket, std::move(outbound_receiver))));
  return SignalChannel(SignalChannel::Parts{.tasks = std::move(tasks),
                                            .label = std::nullopt,
                                            .peer = peer,
                                            .outbound = std::move(outbound_sender),
                                            .inbound = std::move(inbound_receiver)});
}

asio::awaitable<Result<SignalChannel>> connect(std::vector<tcp::endpoint> addresses,
                                               std::chrono::steady_clock::duration per_attempt) {
  auto executor = co_await asio::this_coro::executor;
  std::string last_failure = "no address to connect to";
  for (const tcp::endpoint& address : addresses) {
    const std::string addr = address_text(address);
    tcp::socket socket(executor);
    asio::steady_timer limit(executor, per_attempt);
    auto outcome = co_await (socket.async_connect(address, kAwait) || limit.async_wait(kAwait));
    if (outcome.index() == 1) {
      logging::info(kTarget, "connection attempt timed out", {{"addr", addr}});
      last_failure = "timed out";
      continue;
    }
    if (auto [error] = std::get<0>(outcome); error) {
      last_failure = error_text(error);
      logging::info(kTarget, "cannot connect: " + last_failure, {{"addr", addr}});
      continue;
    }
    logging::info(kTarget, "signaling connection established", {{"addr", addr}});
    auto channel = open_channel(std::move(socket));
    if (!channel) co_return unexpected(base::AppError::io(channel.error()));
    co_return std::move(*channel);
  }
  co_return unexpected(base::AppError::platform(last_failure));
}

}  // namespace ovindra::signaling::lan_tcp
