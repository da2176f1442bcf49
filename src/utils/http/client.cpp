#include "utils/http/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include "utils/tls/client.hpp"

namespace ovindra::utils::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string path;         // path and query
  std::string host_header;  // as the request names the server
  std::string key() const { return (tls ? "https://" : "http://") + host_header; }
};

Expected<Target, std::string> read_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty())
    return unexpected(std::string("not an http or https address"));
  Target target;
  if (parsed->scheme_id() == boost::urls::scheme::https) {
    target.tls = true;
  } else if (parsed->scheme_id() != boost::urls::scheme::http) {
    return unexpected(std::string("not an http or https address"));
  }
  const bool ipv6 = parsed->host_type() == boost::urls::host_type::ipv6;
  target.host = ipv6 ? std::string(parsed->host_address()) : std::string(parsed->host());
  target.port = parsed->has_port() ? std::string(parsed->port()) : (target.tls ? "443" : "80");
  target.path = parsed->encoded_target().empty() ? "/" : std::string(parsed->encoded_target());
  if (!target.path.starts_with('/')) target.path.insert(0, "/");
  target.host_header = ipv6 ? "[" + target.host + "]" : target.host;
  if (parsed->has_port()) target.host_header += ":" + target.port;
  return target;
}

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct Connection {
  explicit Connection(PlainStream plain) : stream(std::move(plain)) {}
  explicit Connection(TlsStream tls) : stream(std::move(tls)) {}
  std::variant<PlainStream, TlsStream> stream;
  beast::flat_buffer buffer;

  beast::tcp_stream& lowest() {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, stream);
  }
};

std::string failed(std::string_view step, const boost::system::error_code& error) {
  return std::string(step) + ": " + tls::describe(error);
}

// Resolving cannot be cancelled by a time limit of the stream, so a timer of its own cancels it.
asio::awaitable<Expected<tcp::resolver::results_type, std::string>> resolve(const Target& target,
                                                                          Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto resolver = std::make_shared<tcp::resolver>(executor);
  asio::steady_timer guard(executor, deadline);
  guard.async_wait([resolver](const boost::system::error_code& error) {
    if (!error) resolver->cancel();
  });
  auto [error, results] = co_await resolver->async_resolve(target.host, target.port, use_tuple);
  guard.cancel();
  if (error == asio::error::operation_aborted) co_return unexpected(std::string("cannot resolve the server: timed out"));
  if (error) co_return unexpected(failed("cannot resolve the server", error));
  co_return results;
}

asio::awaitable<Expected<std::unique_ptr<Connection>, std::string>> connect(const Target& target,
                                                                         Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto resolving = resolve(target, deadline);
  auto results = co_await std::move(resolving);
  if (!results) co_return unexpected(std::move(results).error());
  beast::tcp_stream socket(executor);
  socket.expires_at(deadline);
  auto [connect_error, endpoint] = co_await socket.async_connect(*results, use_tuple);
  if (connect_error) co_return unexpected(failed("cannot connect", connect_error));
  socket.socket().set_option(tcp::no_delay(true));
  if (!target.tls) co_return std::make_unique<Connection>(std::move(socket));

  auto context = tls::client_context();
  if (!context) co_return unexpected("TLS is unavailable: " + context.error());
  TlsStream stream(std::move(socket), **context);
  if (auto named = tls::set_server_name(stream.native_handle(), target.host); !named)
    co_return unexpected("TLS handshake failed: " + named.error());
  auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (handshake_error) co_return unexpected(failed("TLS handshake failed", handshake_error));
  co_return std::make_unique<Connection>(std::move(stream));
}

bhttp::request<bhttp::string_body> make_request(const Request& request, const Target& target,
                                                const std::string& user_agent) {
  bhttp::request<bhttp::string_body> out(request.method, target.path, 11);
  out.set(bhttp::field::host, target.host_header);
  out.set(bhttp::field::user_agent, user_agent);
  out.set(bhttp::field::accept, "application/json");
  if (request.bearer_token) out.set(bhttp::field::authorization, "Bearer " + *request.bearer_token);
  if (request.json_body) {
    out.set(bhttp::field::content_type, "application/json");
    out.body() = *request.json_body;
  }
  out.prepare_payload();
  return out;
}

struct Exchanged {
  Reply reply;
  bool reusable = false;
};

struct ExchangeFailure {
  std::string text;
  bool nothing_received = false;  // the server closed a kept connection before answering
};

template <class Stream>
asio::awaitable<Expected<Exchanged, ExchangeFailure>> exchange(Stream& stream, beast::flat_buffer& buffer,
                                                               const bhttp::request<bhttp::string_body>& request,
                                                               std::size_t body_limit) {
  auto [write_error, written] = co_await bhttp::async_write(stream, request, use_tuple);
  if (write_error) co_return unexpected(ExchangeFailure{failed("cannot send the request", write_error), true});

  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(boost::none);  // the cap is applied once the header is known
  auto [header_error, header_bytes] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
  if (header_error)
    co_return unexpected(ExchangeFailure{failed("cannot read the reply", header_error), !parser.got_some()});

  Exchanged out;
  out.reply.status = parser.get().result_int();
  if (auto found = parser.get().find(bhttp::field::retry_after); found != parser.get().end())
    out.reply.retry_after = std::string(found->value());
  const auto length = parser.content_length();
  if (length && *length > body_limit) {
    out.reply.body = unexpected(std::string(kBodyTooLarge));
    co_return out;
  }
  parser.body_limit(body_limit);
  auto [body_error, body_bytes] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
  if (body_error == bhttp::error::body_limit) {
    out.reply.body = unexpected(std::string(kBodyTooLarge));
  } else if (body_error) {
    out.reply.body = unexpected(failed("cannot read the reply", body_error));
  } else {
    out.reusable = parser.get().keep_alive();
    out.reply.body = std::move(parser.get().body());
  }
  co_return out;
}

}  // namespace

struct Client::Pool {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::unique_ptr<Connection>>> idle;

  std::unique_ptr<Connection> take(const std::string& key) {
    std::lock_guard held(mutex);
    auto found = std::find_if(idle.begin(), idle.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == idle.end()) return nullptr;
    auto connection = std::move(found->second);
    idle.erase(found);
    return connection;
  }

  void give(std::string key, std::unique_ptr<Connection> connection, std::size_t limit) {
    if (limit == 0) return;
    std::lock_guard held(mutex);
    if (idle.size() >= limit) idle.erase(idle.begin());
    idle.emplace_back(std::move(key), std::move(connection));
  }
};

Client::Client(ClientConfig config) : config_(std::move(config)), pool_(std::make_unique<Pool>()) {}
Client::~Client() = default;

asio::awaitable<Expected<Reply, std::string>> Client::send(Request request) {
  auto target = read_target(request.url);
  if (!target) co_return unexpected(std::move(target).error());
  const auto deadline = Clock::now() + config_.total_timeout;
  const auto message = make_request(request, *target, config_.user_agent);
  // Kept alive by this frame: the pool outlives every request that uses it.
  auto self = shared_from_this();

  for (int attempt = 0;; ++attempt) {
    auto connection = attempt == 0 ? pool_->take(target->key()) : nullptr;
    const bool reused = connection != nullptr;
    if (!connection) {
      const auto connect_deadline = std::min(deadline, Clock::now() + config_.connect_timeout);
      auto connecting = connect(*target, connect_deadline);  // apart from the co_await, for g++ 12
      auto made = co_await std::move(connecting);
      if (!made) co_return unexpected(std::move(made).error());
      connection = std::move(*made);
    }
    connection->lowest().expires_at(deadline);
    auto exchanging = std::visit(
        [&](auto& stream) { return exchange(stream, connection->buffer, message, config_.body_limit); },
        connection->stream);
    auto exchanged = co_await std::move(exchanging);
    if (!exchanged) {
      if (reused && exchanged.error().nothing_received) continue;
      co_return unexpected(std::move(exchanged).error().text);
    }
    if (exchanged->reusable) {
      connection->lowest().expires_never();
      pool_->give(target->key(), std::move(connection), config_.idle_connections);
    }
    co_return std::move(exchanged->reply);
  }
}

}  // namespace ovindra::utils::http
