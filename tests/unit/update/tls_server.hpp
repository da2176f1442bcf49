#pragma once
// A local HTTPS server for the update check: a certificate for "localhost" signed by a test CA
// made at start, written to a file that the client is told to trust through SSL_CERT_FILE.
// Each connection gets the reply that the test's handler writes, byte for byte.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace ovindra::testing {

class TlsServer {
 public:
  // `reply` is given the request's head and returns the raw HTTP response.
  TlsServer(const std::filesystem::path& folder, std::function<std::string(const std::string& request)> reply);
  ~TlsServer();

  std::string url(const std::string& path) const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int requests() const { return requests_.load(); }

 private:
  void serve();

  std::filesystem::path ca_file_;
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
