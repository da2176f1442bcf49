#include "support/rendezvous_double.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "support/test_ca.hpp"

namespace ovindra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kWebSocketPath = "/api/v1/ws";

struct Text {
  std::string text;
};
struct Binary {
  std::string bytes;
};
struct Ping {};
struct Close {
  std::optional<std::uint16_t> code;
};
struct Drop {};
using Outgoing = std::variant<Text, Binary, Ping, Close, Drop>;

// Frames and the end of one connection, handed from the double's thread to the test's.
class Inbox {
 public:
  void put(std::string text) {
    std::lock_guard held(mutex_);
    frames_.push_back(std::move(text));
    changed_.notify_all();
  }
  void end() {
    std::lock_guard held(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  std::optional<std::string> take(std::chrono::milliseconds timeout) {
    std::unique_lock held(mutex_);
    changed_.wait_for(held, timeout, [&] { return !frames_.empty() || ended_; });
    if (frames_.empty()) return std::nullopt;
    std::string text = std::move(frames_.front());
    frames_.pop_front();
    return text;
  }
  bool wait_ended(std::chrono::milliseconds timeout) {
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, timeout, [&] { return ended_; });
  }
  void pong() {
    std::lock_guard held(mutex_);
    ++pongs_;
    changed_.notify_all();
  }
  bool wait_pongs(int count, std::chrono::milliseconds timeout) {
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, timeout, [&] { return pongs_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> frames_;
  bool ended_ = false;
  int pongs_ = 0;
};

template <class Stream>
class Peer : public WsPeer, public std::enable_shared_from_this<Peer<Stream>> {
 public:
  Peer(websocket::stream<Stream> socket, std::vector<std::string> headers)
      : socket_(std::move(socket)), headers_(std::move(headers)) {}

  void send(std::string text) override { queue(Text{std::move(text)}); }
  void send_binary(std::string bytes) override { queue(Binary{std::move(bytes)}); }
  void ping() override { queue(Ping{}); }
  void close(std::optional<std::uint16_t> code) override { queue(Close{code}); }
  void drop() override { queue(Drop{}); }
  std::optional<std::string> receive(std::chrono::milliseconds timeout) override { return inbox_.take(timeout); }
  bool wait_closed(std::chrono::milliseconds timeout) override { return inbox_.wait_ended(timeout); }
  bool wait_pongs(int count, std::chrono::milliseconds timeout) override { return inbox_.wait_pongs(count, timeout); }
  std::vector<std::string> upgrade_headers() const override { return headers_; }

  // Runs on the double's thread until the connection ends.
  asio::awaitable<void> read_all() {
    auto self = this->shared_from_this();
    socket_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) inbox_.pong();
    });
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await socket_.async_read(buffer, use_tuple);
      if (error) break;
      if (socket_.got_text()) inbox_.put(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
    }
    inbox_.end();
  }

  void end_now() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
  }

 private:
  void queue(Outgoing item) {
    asio::post(socket_.get_executor(), [self = this->shared_from_this(), item = std::move(item)]() mutable {
      self->outgoing_.push_back(std::move(item));
      if (self->writing_) return;
      self->writing_ = true;
      asio::co_spawn(self->socket_.get_executor(), self->write_all(), asio::detached);
    });
  }

  asio::awaitable<void> write_all() {
    auto self = this->shared_from_this();
    while (!outgoing_.empty()) {
      Outgoing item = std::move(outgoing_.front());
      outgoing_.pop_front();
      if (auto* text = std::get_if<Text>(&item)) {
        socket_.text(true);
        co_await socket_.async_write(asio::buffer(text->text), use_tuple);
      } else if (auto* binary = std::get_if<Binary>(&item)) {
        socket_.binary(true);
        co_await socket_.async_write(asio::buffer(binary->bytes), use_tuple);
      } else if (std::holds_alternative<Ping>(item)) {
        co_await socket_.async_ping({}, use_tuple);
      } else if (auto* close = std::get_if<Close>(&item)) {
        websocket::close_reason reason;
        if (close->code) reason.code = *close->code;
        co_await socket_.async_close(close->code ? reason : websocket::close_reason(), use_tuple);
      } else {
        end_now();
      }
    }
    writing_ = false;
  }

  websocket::stream<Stream> socket_;
  std::vector<std::string> headers_;
  Inbox inbox_;
  std::deque<Outgoing> outgoing_;  // on the double's thread
  bool writing_ = false;
};

std::filesystem::path temporary_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelvora-double-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

// Each double's authority has a name of its own, as different authorities do.
std::string authority_name() {
  static std::atomic<int> made{0};
  return "Zelvora Test CA " + std::to_string(::getpid()) + "-" + std::to_string(++made);
}

struct RendezvousDouble::Impl {
  explicit Impl(DoubleOptions given) : options(std::move(given)), ca(authority_name()), work(io.get_executor()) {
    if (options.folder.empty()) {
      options.folder = temporary_folder();
      owns_folder = true;
    }
    std::filesystem::create_directories(options.folder);
    if (options.tls) {
      ca.write_certificate(options.folder / "rendezvous-ca.pem");
      ca.serve_with(tls, options.address);
    }
    refuse_with = options.refuse_upgrade_with;
  }

  DoubleOptions options;
  bool owns_folder = false;
  TestCa ca;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  std::uint16_t port = 0;
  std::shared_ptr<tcp::acceptor> acceptor;  // on the double's thread

  mutable std::mutex mutex;
  std::condition_variable arrived;
  std::function<HttpAnswer(const HttpExchange&)> handler;
  std::vector<HttpExchange> requests;
  std::deque<std::shared_ptr<WsPeer>> sockets;
  int attempts = 0;
  int accepted = 0;
  std::optional<unsigned> refuse_with;
  std::map<int, std::function<void()>> closers;  // every open connection, on the double's thread
  int next_connection = 0;

  void listen() {
    acceptor = std::make_shared<tcp::acceptor>(io);
    const tcp::endpoint endpoint(asio::ip::make_address(options.address), port ? port : options.port);
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
    asio::co_spawn(io, accept_all(acceptor), asio::detached);
  }

  void stop_listening() {
    boost::system::error_code ignored;
    if (acceptor) acceptor->close(ignored);
    acceptor.reset();
    auto all = std::move(closers);
    closers.clear();
    for (auto& [id, close] : all) close();
  }

  asio::awaitable<void> accept_all(std::shared_ptr<tcp::acceptor> listening) {
    for (;;) {
      auto [error, socket] = co_await listening->async_accept(use_tuple);
      if (error) co_return;
      {
        std::lock_guard held(mutex);
        ++accepted;
      }
      beast::tcp_stream stream(std::move(socket));
      if (options.tls) {
        asio::co_spawn(io, serve_tls(std::move(stream)), asio::detached);
      } else {
        asio::co_spawn(io, serve(std::move(stream)), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_tls(beast::tcp_stream stream) {
    beast::ssl_stream<beast::tcp_stream> secured(std::move(stream), tls);
    auto [error] = co_await secured.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (error) co_return;
    co_await serve(std::move(secured));
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream) {
    const int id = next_connection++;
    closers[id] = [&stream] {
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream).socket().close(ignored);
    };
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(1 << 20);
      auto [error, size] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (error) break;
      auto request = parser.release();
      if (websocket::is_upgrade(request) && request.target() == kWebSocketPath) {
        closers.erase(id);
        co_await upgrade(std::move(stream), std::move(request));
        co_return;
      }
      if (!co_await answer(stream, request)) break;
    }
    closers.erase(id);
  }

  template <class Stream>
  asio::awaitable<bool> answer(Stream& stream, const http::request<http::string_body>& request) {
    HttpExchange exchange{std::string(request.method_string()), std::string(request.target()),
                          std::string(request[http::field::authorization]), std::string(request[http::field::content_type]),
                          std::string(request[http::field::user_agent]), request.body()};
    std::function<HttpAnswer(const HttpExchange&)> handle;
    {
      std::lock_guard held(mutex);
      requests.push_back(exchange);
      handle = handler;
    }
    HttpAnswer reply = handle ? handle(exchange) : HttpAnswer::json(404, R"({"error":{"code":"not_found"}})");
    if (reply.delay.count() > 0) {
      asio::steady_timer wait(io, reply.delay);
      co_await wait.async_wait(use_tuple);
    }
    if (reply.raw) {
      co_await asio::async_write(stream, asio::buffer(*reply.raw), use_tuple);
      co_return false;
    }
    http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
    for (auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = std::move(reply.body);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    auto [error, written] = co_await http::async_write(stream, response, use_tuple);
    co_return !error && response.keep_alive() && !reply.close_after;
  }

  template <class Stream>
  asio::awaitable<void> upgrade(Stream stream, http::request<http::string_body> request) {
    std::optional<unsigned> refusal;
    {
      std::lock_guard held(mutex);
      ++attempts;
      refusal = refuse_with;
    }
    if (refusal) {
      http::response<http::string_body> response(static_cast<http::status>(*refusal), request.version());
      response.body() = "refused";
      response.keep_alive(false);
      response.prepare_payload();
      co_await http::async_write(stream, response, use_tuple);
      co_return;
    }
    std::vector<std::string> headers;
    for (const auto& field : request) headers.push_back(std::string(field.name_string()) + ": " + std::string(field.value()));
    websocket::stream<Stream> socket(std::move(stream));
    socket.read_message_max(1 << 20);
    auto [error] = co_await socket.async_accept(request, use_tuple);
    if (error) co_return;
    auto peer = std::make_shared<Peer<Stream>>(std::move(socket), std::move(headers));
    const int id = next_connection++;
    closers[id] = [weak = std::weak_ptr<Peer<Stream>>(peer)] {
      if (auto alive = weak.lock()) alive->end_now();
    };
    {
      std::lock_guard held(mutex);
      sockets.push_back(peer);
      arrived.notify_all();
    }
    co_await peer->read_all();
    closers.erase(id);
  }

  template <class F>
  void on_thread(F work_item) {
    std::promise<void> done;
    auto finished = done.get_future();
    asio::post(io, [&] {
      work_item();
      done.set_value();
    });
    finished.wait();
  }
};

RendezvousDouble::RendezvousDouble(DoubleOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->listen();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

RendezvousDouble::~RendezvousDouble() {
  impl_->on_thread([impl = impl_.get()] { impl->stop_listening(); });
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
  if (impl_->owns_folder) {
    std::error_code ignored;
    std::filesystem::remove_all(impl_->options.folder, ignored);
  }
}

void RendezvousDouble::on_http(std::function<HttpAnswer(const HttpExchange&)> handler) {
  auto replace = [impl = impl_.get(), &handler] {
    std::lock_guard held(impl->mutex);
    impl->handler = std::move(handler);
  };
  // On the server's thread, which calls the handler: once this returns, no call of the old one
  // is under way, so its owner may go.
  if (std::this_thread::get_id() == impl_->thread.get_id()) replace();
  else impl_->on_thread(replace);
}

std::vector<HttpExchange> RendezvousDouble::requests() const {
  std::lock_guard held(impl_->mutex);
  return impl_->requests;
}

std::shared_ptr<WsPeer> RendezvousDouble::next_websocket(std::chrono::milliseconds timeout) {
  std::unique_lock held(impl_->mutex);
  if (!impl_->arrived.wait_for(held, timeout, [&] { return !impl_->sockets.empty(); })) return nullptr;
  auto peer = std::move(impl_->sockets.front());
  impl_->sockets.pop_front();
  return peer;
}

int RendezvousDouble::connections() const {
  std::lock_guard held(impl_->mutex);
  return impl_->accepted;
}

int RendezvousDouble::websocket_attempts() const {
  std::lock_guard held(impl_->mutex);
  return impl_->attempts;
}

void RendezvousDouble::refuse_upgrades_with(std::optional<unsigned> status) {
  std::lock_guard held(impl_->mutex);
  impl_->refuse_with = status;
}

void RendezvousDouble::stop() {
  impl_->on_thread([impl = impl_.get()] { impl->stop_listening(); });
}

void RendezvousDouble::start() {
  impl_->on_thread([impl = impl_.get()] { impl->listen(); });
}

std::uint16_t RendezvousDouble::port() const { return impl_->port; }

std::string RendezvousDouble::server_url() const {
  const std::string port = std::to_string(impl_->port);
  if (!impl_->options.tls) return "http://" + impl_->options.address + ":" + port;
  return impl_->options.address == "127.0.0.1" ? "https://localhost:" + port : "https://" + impl_->options.address + ":" + port;
}

std::filesystem::path RendezvousDouble::ca_file() const { return impl_->options.folder / "rendezvous-ca.pem"; }

}  // namespace ovindra::testing
