#pragma once
// HTTP/1.1 over TCP (http://) or TLS (https://, see utils/tls/client.hpp), on Boost.Beast.
// Redirects are not followed: a 3xx is a reply like any other. Bodies are read with a size cap.
// Idle connections are kept and reused; a request on a kept connection that the server closed
// in the meantime is sent once more on a new one.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace ovindra::utils::http {

struct ClientConfig {
  std::string user_agent;
  std::chrono::steady_clock::duration total_timeout = std::chrono::seconds(15);  // the whole request
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(10);  // resolving, TCP and TLS
  std::size_t body_limit = 256 * 1024;
  std::size_t idle_connections = 4;  // 0 keeps none
};

struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string url;  // absolute, with the path and an encoded query
  std::optional<std::string> bearer_token;
  std::optional<std::string> json_body;
};

// The failure of a body over the client's size cap, whether announced or read.
inline constexpr std::string_view kBodyTooLarge = "the reply body is too large";

struct Reply {
  unsigned status = 0;
  std::optional<std::string> retry_after;  // the header's value as sent
  // The whole body, or why it could not be read (too large, the connection failed).
  Expected<std::string, std::string> body = std::string();
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(ClientConfig config);
  ~Client();

  // The failure's text names the step and the cause ("cannot connect: Connection refused"), never
  // anything the server sent.
  boost::asio::awaitable<Expected<Reply, std::string>> send(Request request);

 private:
  struct Pool;
  ClientConfig config_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace ovindra::utils::http
