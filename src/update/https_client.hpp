#pragma once
// HTTPS GET over Boost.Beast and OpenSSL, verified against the system trust store (which
// SSL_CERT_FILE and SSL_CERT_DIR can replace). Redirects are not followed; the body is read
// with a size cap that holds with and without a Content-Length.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace ovindra::update {

struct HttpsResponse {
  unsigned status = 0;
  // Read only for a status from 200 to 299.
  std::string body;
};

struct HttpsFailure {
  enum class Kind { Request, BodyTooLarge };
  Kind kind = Kind::Request;
  std::string text;
};

struct HttpsClientConfig {
  std::string user_agent;
  std::chrono::steady_clock::duration timeout;  // for each request as a whole
};

class HttpsClient {
 public:
  // Fails with the TLS library's text when its context cannot be set up.
  static Expected<HttpsClient, std::string> create(HttpsClientConfig config);

  // Runs on the calling coroutine's executor.
  boost::asio::awaitable<Expected<HttpsResponse, HttpsFailure>> get(std::string_view url, std::size_t body_limit);

  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  ~HttpsClient();

 private:
  struct Context;
  HttpsClient(std::unique_ptr<Context> context, HttpsClientConfig config);

  std::unique_ptr<Context> context_;
  HttpsClientConfig config_;
};

// "404 Not Found": the number and, when the status is a standard one, its reason phrase.
std::string status_text(unsigned status);

}  // namespace ovindra::update
