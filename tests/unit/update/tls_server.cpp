#include "tls_server.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace ovindra::testing {

namespace asio = boost::asio;

std::string http_response(const std::string& body, const std::string& status) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TlsServer::TlsServer(const TestCa& authority, std::function<std::string(const std::string&)> reply)
    : reply_(std::move(reply)), acceptor_(io_) {
  authority.serve_with(tls_);

  asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
  stopping_ = true;
  // Wakes the blocking accept so the thread sees the flag.
  boost::system::error_code ignored;
  asio::ip::tcp::socket poke(io_);
  poke.connect(acceptor_.local_endpoint(), ignored);
  thread_.join();
}

std::string TlsServer::url(const std::string& path) const {
  return "https://localhost:" + std::to_string(acceptor_.local_endpoint().port()) + path;
}

void TlsServer::serve() {
  while (true) {
    asio::ip::tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor_.accept(socket, error);
    if (stopping_ || error) return;
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
    stream.handshake(asio::ssl::stream_base::server, error);
    if (error) continue;
    asio::streambuf head;
    asio::read_until(stream, head, "\r\n\r\n", error);
    if (error) continue;
    ++requests_;
    const std::string request(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    asio::write(stream, asio::buffer(reply_(request)), error);
    stream.shutdown(error);
  }
}

}  // namespace ovindra::testing
