#pragma once
// OpenSSL handles with their deleters, and OpenSSL's error queue as one text.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace ovindra::rtc::dtls {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* handle) const { Free(handle); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

// "<what>: <the queued reasons>" and the queue emptied.
std::string openssl_error(std::string_view what);

}  // namespace ovindra::rtc::dtls
