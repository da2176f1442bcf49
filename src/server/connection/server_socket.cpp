#include "server/connection/server_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <deque>
#include <variant>

#include "signaling/task.hpp"
#include "utils/tls/client.hpp"

namespace ovindra::server::connection {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Frames read ahead of the run.
constexpr std::size_t kReadAhead = 8;
constexpr auto kCloseWait = std::chrono::seconds(1);

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string host_header;
  std::string path;
};

Expected<Target, ConnectFailure> read_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty() ||
      (parsed->scheme() != "ws" && parsed->scheme() != "wss"))
    return unexpected(ConnectFailure{"not a WebSocket address", false});
  Target target;
  target.tls = parsed->scheme() == "wss";
  const bool ipv6 = parsed->host_type() == boost::urls::host_type::ipv6;
  target.host = ipv6 ? std::string(parsed->host_address()) : std::string(parsed->host());
  target.port = parsed->has_port() ? std::string(parsed->port()) : (target.tls ? "443" : "80");
  target.host_header = (ipv6 ? "[" + target.host + "]" : target.host) + (parsed->has_port() ? ":" + target.port : "");
  target.path = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  return target;
}

ConnectFailure failed(std::string_view step, const boost::system::error_code& error, bool rate_limited = false) {
  return ConnectFailure{std::string(step) + ": " + utils::tls::describe(error), rate_limited};
}

bool ended_without_close(const boost::system::error_code& error) {
  return error == asio::error::eof || error == beast::http::error::end_of_stream ||
         error == asio::ssl::error::stream_truncated;
}

template <class Socket>
void configure(Socket& socket) {
  socket.read_message_max(kMaxMessageBytes);
  socket.write_buffer_bytes(kMaxMessageBytes);
  // The upgrade carries only what the protocol needs: no user agent, no authorization.
  socket.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
}

// Resolving cannot be cancelled through the stream, so an abandoned wait cancels the resolver.
asio::awaitable<Expected<tcp::resolver::results_type, ConnectFailure>> resolve(const Target& target) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
  if (slot.is_connected()) slot.assign([&resolver](asio::cancellation_type) { resolver.cancel(); });
  auto [error, results] = co_await resolver.async_resolve(target.host, target.port, use_tuple);
  if (slot.is_connected()) slot.clear();
  if (error) co_return unexpected(failed("cannot resolve the server", error));
  co_return results;
}

}  // namespace

struct ServerSocket::State : std::enable_shared_from_this<State> {
  template <class Socket>
  State(Socket stream, std::shared_ptr<Clock> timing, const asio::any_io_executor& executor)
      : socket(std::move(stream)), clock(std::move(timing)), readable(executor), room(executor),
        last_heard(clock->now()) {}

  std::variant<PlainSocket, TlsSocket> socket;
  std::shared_ptr<Clock> clock;
  signaling::Wakeup readable;
  signaling::Wakeup room;
  std::deque<SocketEvent> events;  // touched on the run's strand only, as is everything here
  Clock::TimePoint last_heard;
  std::optional<signaling::TaskHandle> reader;

  void push(SocketEvent event) {
    events.push_back(std::move(event));
    readable.ring();
  }

  template <class Socket>
  asio::awaitable<void> read_all(Socket& ws) {
    auto self = shared_from_this();
    ws.control_callback([this](websocket::frame_type, beast::string_view) { last_heard = clock->now(); });
    beast::flat_buffer buffer;
    for (;;) {
      while (events.size() >= kReadAhead) co_await room.wait();
      auto [error, size] = co_await ws.async_read(buffer, use_tuple);
      if (error == websocket::error::closed) {
        const auto& reason = ws.reason();
        std::string frame;
        if (reason.code != websocket::close_code::none)
          frame = std::to_string(static_cast<unsigned>(reason.code)) + (reason.reason.empty() ? "" : " " + std::string(reason.reason.data(), reason.reason.size()));
        push({SocketEvent::Kind::closed, std::move(frame)});
        co_return;
      }
      if (error) {
        push(ended_without_close(error) ? SocketEvent{SocketEvent::Kind::ended, {}}
                                        : SocketEvent{SocketEvent::Kind::failed, utils::tls::describe(error)});
        co_return;
      }
      last_heard = clock->now();
      if (ws.got_text()) {
        push({SocketEvent::Kind::text, beast::buffers_to_string(buffer.data())});
      } else {
        push({SocketEvent::Kind::other, {}});
      }
      buffer.consume(buffer.size());
    }
  }

  void shut() {
    std::visit(
        [](auto& ws) {
          boost::system::error_code ignored;
          beast::get_lowest_layer(ws).socket().close(ignored);
        },
        socket);
  }
};

asio::awaitable<Expected<std::unique_ptr<ServerSocket>, ConnectFailure>> ServerSocket::connect(
    std::string url, std::shared_ptr<Clock> clock) {
  auto target = read_target(url);
  if (!target) co_return unexpected(std::move(target).error());
  auto executor = co_await asio::this_coro::executor;
  auto resolving = resolve(*target);  // apart from the co_await, for g++ 12
  auto endpoints = co_await std::move(resolving);
  if (!endpoints) co_return unexpected(std::move(endpoints).error());

  beast::tcp_stream tcp_stream(executor);
  auto [connect_error, endpoint] = co_await tcp_stream.async_connect(*endpoints, use_tuple);
  if (connect_error) co_return unexpected(failed("cannot connect", connect_error));
  tcp_stream.socket().set_option(tcp::no_delay(true));

  websocket::response_type response;
  std::shared_ptr<State> state;
  if (target->tls) {
    auto context = utils::tls::client_context();
    if (!context) co_return unexpected(ConnectFailure{"TLS is unavailable: " + context.error(), false});
    TlsSocket ws(std::move(tcp_stream), **context);
    if (auto named = utils::tls::set_server_name(ws.next_layer().native_handle(), target->host); !named)
      co_return unexpected(ConnectFailure{"TLS handshake failed: " + named.error(), false});
    auto [tls_error] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (tls_error) co_return unexpected(failed("TLS handshake failed", tls_error));
    configure(ws);
    auto [upgrade_error] = co_await ws.async_handshake(response, target->host_header, target->path, use_tuple);
    if (upgrade_error) co_return unexpected(failed("the WebSocket upgrade failed", upgrade_error, response.result_int() == 429));
    state = std::make_shared<State>(std::move(ws), std::move(clock), executor);
  } else {
    PlainSocket ws(std::move(tcp_stream));
    configure(ws);
    auto [upgrade_error] = co_await ws.async_handshake(response, target->host_header, target->path, use_tuple);
    if (upgrade_error) co_return unexpected(failed("the WebSocket upgrade failed", upgrade_error, response.result_int() == 429));
    state = std::make_shared<State>(std::move(ws), std::move(clock), executor);
  }
  state->reader = signaling::spawn_task(
      executor, std::visit([&](auto& ws) { return state->read_all(ws); }, state->socket));
  co_return std::unique_ptr<ServerSocket>(new ServerSocket(std::move(state)));
}

ServerSocket::~ServerSocket() {
  if (state_->reader) state_->reader->abort();
  state_->shut();
}

std::optional<SocketEvent> ServerSocket::try_next() {
  if (state_->events.empty()) return std::nullopt;
  SocketEvent event = std::move(state_->events.front());
  state_->events.pop_front();
  state_->room.ring();
  return event;
}

signaling::Wakeup& ServerSocket::readable() { return state_->readable; }

Clock::TimePoint ServerSocket::last_heard() const { return state_->last_heard; }

asio::awaitable<Expected<void, std::string>> ServerSocket::send(std::string text) {
  auto state = state_;
  auto writing = std::visit(
      [&](auto& ws) {
        ws.text(true);
        return ws.async_write(asio::buffer(text), use_tuple);
      },
      state->socket);
  auto [error, written] = co_await std::move(writing);
  if (error) co_return unexpected(utils::tls::describe(error));
  co_return Expected<void, std::string>();
}

asio::awaitable<void> ServerSocket::close() {
  auto state = state_;
  auto closing = std::visit(
      [](auto& ws) { return ws.async_close(websocket::close_reason(websocket::close_code::none), use_tuple); },
      state->socket);
  // The server's answer to the close frame is not awaited for long: the run is ending.
  asio::steady_timer limit(co_await asio::this_coro::executor, kCloseWait);
  co_await (std::move(closing) || limit.async_wait(use_tuple));
}

}  // namespace ovindra::server::connection
