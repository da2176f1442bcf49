#pragma once
// A local HTTPS server for the update check: a certificate for "localhost" signed by the test's
// authority, which the client may or may not trust. Each connection gets the reply that the
// test's handler writes, byte for byte.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "support/test_ca.hpp"

namespace ovindra::testing {

class TlsServer {
 public:
  // `reply` is given the request's head and returns the raw HTTP response.
  TlsServer(const TestCa& authority, std::function<std::string(const std::string& request)> reply);
  ~TlsServer();

  std::string url(const std::string& path) const;
  int requests() const { return requests_.load(); }

 private:
  void serve();

  std::function<std::string(const std::string&)> reply_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// "HTTP/1.1 200 OK" with a Content-Length and the body.
std::string http_response(const std::string& body, const std::string& status = "200 OK");

}  // namespace ovindra::testing
