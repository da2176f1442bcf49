#include "utils/tls/client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace ovindra::utils::tls {

Expected<std::shared_ptr<boost::asio::ssl::context>, std::string> client_context() {
  static const auto context = []() -> Expected<std::shared_ptr<boost::asio::ssl::context>, std::string> {
    try {
      auto made = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
      SSL_CTX_set_min_proto_version(made->native_handle(), TLS1_2_VERSION);
      made->set_default_verify_paths();
      made->set_verify_mode(boost::asio::ssl::verify_peer);
      return made;
    } catch (const boost::system::system_error& failure) {
      return unexpected(describe(failure.code()));
    }
  }();
  return context;
}

Expected<void, std::string> set_server_name(SSL* ssl, const std::string& host) {
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(host, not_an_address);
  if (!not_an_address) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1) return {};
  } else if (SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1) {
    return {};
  }
  return unexpected(std::string("invalid TLS server name"));
}

std::string describe(const boost::system::error_code& error) {
  if (error.category() != boost::asio::error::get_ssl_category()) return error.message();
  const auto code = static_cast<unsigned long>(error.value());
  const char* reason = ERR_reason_error_string(code);
  char packed[32];
  std::snprintf(packed, sizeof packed, "%08lX", code);
  return std::string(reason ? reason : "TLS failure") + " (OpenSSL error:" + packed + ")";
}

}  // namespace ovindra::utils::tls
