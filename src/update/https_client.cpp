#include "update/https_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace ovindra::update {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpsClient::Context {
  asio::ssl::context tls{asio::ssl::context::tls_client};
};

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// OpenSSL's failures carry their packed code, as in "(OpenSSL error:0A000086)".
std::string describe(const boost::system::error_code& error) {
  if (error.category() == asio::error::get_ssl_category()) {
    char reason[256];
    ERR_error_string_n(static_cast<unsigned long>(error.value()), reason, sizeof reason);
    std::string text = ERR_reason_error_string(static_cast<unsigned long>(error.value()))
                           ? ERR_reason_error_string(static_cast<unsigned long>(error.value()))
                           : reason;
    char code[32];
    std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(error.value()));
    return text + " (OpenSSL error:" + code + ")";
  }
  return error.message();
}

Unexpected<HttpsFailure> failed(std::string what, const boost::system::error_code& error) {
  return unexpected(HttpsFailure{HttpsFailure::Kind::Request, what + ": " + describe(error)});
}

Unexpected<HttpsFailure> too_large() {
  return unexpected(HttpsFailure{HttpsFailure::Kind::BodyTooLarge, "the response body is too large"});
}

struct Target {
  std::string host;
  std::string port;
  std::string path;  // path and query
  bool host_is_address = false;
};

Expected<Target, HttpsFailure> read_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || !parsed->has_authority() ||
      parsed->encoded_host().empty())
    return unexpected(HttpsFailure{HttpsFailure::Kind::Request, "not an https address"});
  Target target;
  target.host_is_address = parsed->host_type() == boost::urls::host_type::ipv4 ||
                           parsed->host_type() == boost::urls::host_type::ipv6;
  target.host = parsed->host_type() == boost::urls::host_type::ipv6 ? std::string(parsed->host_address())
                                                                     : std::string(parsed->host());
  target.port = parsed->has_port() ? std::string(parsed->port()) : "443";
  target.path = parsed->encoded_target().empty() ? "/" : std::string(parsed->encoded_target());
  if (!target.path.starts_with('/')) target.path.insert(0, "/");
  return target;
}

}  // namespace

std::string status_text(unsigned status) {
  const auto reason = http::obsolete_reason(http::int_to_status(status));
  if (reason == "<unknown-status>") return std::to_string(status);
  return std::to_string(status) + " " + std::string(reason);
}

HttpsClient::HttpsClient(std::unique_ptr<Context> context, HttpsClientConfig config)
    : context_(std::move(context)), config_(std::move(config)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

Expected<HttpsClient, std::string> HttpsClient::create(HttpsClientConfig config) {
  try {
    auto context = std::make_unique<Context>();
    context->tls.set_default_verify_paths();
    context->tls.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(context->tls.native_handle(), TLS1_2_VERSION);
    return HttpsClient(std::move(context), std::move(config));
  } catch (const boost::system::system_error& failure) {
    return unexpected(describe(failure.code()));
  }
}

asio::awaitable<Expected<HttpsResponse, HttpsFailure>> HttpsClient::get(std::string_view url, std::size_t body_limit) {
  auto target = read_target(url);
  if (!target) co_return unexpected(target.error());
  auto executor = co_await asio::this_coro::executor;

  // One deadline for the whole request: connect, handshake, write and every read.
  beast::ssl_stream<beast::tcp_stream> stream(executor, context_->tls);
  beast::get_lowest_layer(stream).expires_after(config_.timeout);

  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(target->host, target->port, use_tuple);
  if (resolve_error) co_return failed("cannot resolve " + target->host, resolve_error);

  SSL* tls = stream.native_handle();
  if (target->host_is_address) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), target->host.c_str());
  } else {
    SSL_set_tlsext_host_name(tls, target->host.c_str());
    SSL_set1_host(tls, target->host.c_str());
  }

  auto [connect_error, endpoint] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, use_tuple);
  if (connect_error) co_return failed("cannot connect", connect_error);
  auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (handshake_error) co_return failed("TLS handshake failed", handshake_error);

  http::request<http::empty_body> request(http::verb::get, target->path, 11);
  const bool default_port = target->port == "443";
  const std::string host = target->host_is_address && target->host.find(':') != std::string::npos
                               ? "[" + target->host + "]"
                               : target->host;
  request.set(http::field::host, default_port ? host : host + ":" + target->port);
  request.set(http::field::user_agent, config_.user_agent);
  request.set(http::field::accept, "application/json");
  request.set(http::field::connection, "close");
  auto [write_error, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_error) co_return failed("cannot send the request", write_error);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);  // the cap is applied below, once the status is known
  auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (header_error) co_return failed("cannot read the response", header_error);

  HttpsResponse response;
  response.status = parser.get().result_int();
  if (response.status < 200 || response.status > 299) co_return response;
  if (auto length = parser.content_length(); length && *length > body_limit) co_return too_large();

  parser.body_limit(body_limit);
  auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, use_tuple);
  if (body_error == http::error::body_limit) co_return too_large();
  if (body_error) co_return failed("cannot read the response", body_error);
  response.body = std::move(parser.get().body());
  co_return response;
}

}  // namespace ovindra::update
