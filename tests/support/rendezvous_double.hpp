#pragma once
// A rendezvous server of the tests' own: the HTTP(S) API and the WebSocket on one address, each
// scripted by the test. It runs on a thread of its own; every method is safe from the test's
// thread. With TLS it serves a certificate of its own test CA (see ca_file()).
//
//   RendezvousDouble server({.address = "127.0.0.1"});
//   server.on_http([](const HttpExchange& request) { return HttpAnswer::json(200, "{...}"); });
//   auto socket = server.next_websocket(5s);   // the client connected to /api/v1/ws
//   socket->send(R"({"type":"auth.required","payload":{}})");
//   auto frame = socket->receive(5s);          // the client's next text frame

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovindra::testing {

struct HttpExchange {
  std::string method;
  std::string target;  // path and query
  std::string authorization;
  std::string content_type;
  std::string user_agent;
  std::string body;
};

struct HttpAnswer {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Length
  std::chrono::milliseconds delay{0};                        // before the answer is written
  std::optional<std::string> raw;                            // bytes written as they are, then closed
  bool close_after = false;  // the connection ends after the answer, though the answer keeps it alive

  static HttpAnswer json(unsigned status, std::string body) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers.emplace_back("Content-Type", "application/json");
    return answer;
  }
};

// One client on the WebSocket, as the double sees it.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  virtual void send(std::string text) = 0;
  virtual void send_binary(std::string bytes) = 0;
  virtual void ping() = 0;
  // A close frame, optionally with a code.
  virtual void close(std::optional<std::uint16_t> code = std::nullopt) = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  // The client's next text frame; none when the time passes or the connection has ended first.
  virtual std::optional<std::string> receive(std::chrono::milliseconds timeout) = 0;
  // True once the connection has ended within the time.
  virtual bool wait_closed(std::chrono::milliseconds timeout) = 0;
  // True once the client has answered this many pings within the time.
  virtual bool wait_pongs(int count, std::chrono::milliseconds timeout) = 0;
  // The headers of the client's upgrade request, "name: value" each.
  virtual std::vector<std::string> upgrade_headers() const = 0;
};

struct DoubleOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free one
  bool tls = false;
  std::filesystem::path folder;  // where the CA file goes; a temporary folder when empty
  // Answers a WebSocket upgrade with this status instead (429 to limit the rate).
  std::optional<unsigned> refuse_upgrade_with;
};

class RendezvousDouble {
 public:
  explicit RendezvousDouble(DoubleOptions options);
  ~RendezvousDouble();
  RendezvousDouble(const RendezvousDouble&) = delete;
  RendezvousDouble& operator=(const RendezvousDouble&) = delete;

  void on_http(std::function<HttpAnswer(const HttpExchange&)> handler);
  // Every request so far, in arrival order.
  std::vector<HttpExchange> requests() const;
  // TCP connections accepted so far.
  int connections() const;

  // The next client that completed the upgrade, in arrival order.
  std::shared_ptr<WsPeer> next_websocket(std::chrono::milliseconds timeout);
  // Connections that reached the WebSocket path so far, refused ones included.
  int websocket_attempts() const;
  void refuse_upgrades_with(std::optional<unsigned> status);

  // Ends every connection and stops listening; start() listens again on the same port.
  void stop();
  void start();

  std::uint16_t port() const;
  // "http://<address>:<port>", or with TLS "https://localhost:<port>" for 127.0.0.1 and
  // "https://<address>:<port>" for another address (the certificate names both).
  std::string server_url() const;
  std::filesystem::path ca_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ovindra::testing
