#pragma once
// The program's TLS client: TLS 1.3 and 1.2 only, server certificates verified against the
// system's trust store (SSL_CERT_FILE and SSL_CERT_DIR replace it, which is how tests trust their
// own authority), the server name checked, no client certificate.

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "base/expected.hpp"

namespace ovindra::utils::tls {

// Built on first use and shared by every connection of the process; the failure is the TLS
// library's text when it cannot be set up.
Expected<std::shared_ptr<boost::asio::ssl::context>, std::string> client_context();

// The name the certificate must carry: an IP literal as an address, any other host as a DNS name
// (also sent as SNI). Fails for a host that is neither.
Expected<void, std::string> set_server_name(SSL* ssl, const std::string& host);

// A socket or TLS failure's text; OpenSSL's failures end with their packed code, as in
// "certificate verify failed (OpenSSL error:0A000086)".
std::string describe(const boost::system::error_code& error);

}  // namespace ovindra::utils::tls
