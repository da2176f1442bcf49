#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace ovindra::testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

Cert make_certificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial,
                      const std::string& names = {}) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600 * 24);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_subject_alt_name, names.c_str());
  }
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
  return cert;
}

}  // namespace

struct TestCa::Keys {
  Key ca_key;
  Cert ca;
};

TestCa::TestCa(const std::string& name) : keys_(std::make_unique<Keys>()) {
  keys_->ca_key.reset(EVP_EC_gen("P-256"));
  check(keys_->ca_key != nullptr, "key generation");
  keys_->ca = make_certificate(keys_->ca_key.get(), name.c_str(), nullptr, keys_->ca_key.get(), true, 1);
}

TestCa::~TestCa() = default;

void TestCa::write_certificate(const std::filesystem::path& file) const {
  std::FILE* out = std::fopen(file.c_str(), "w");
  check(out != nullptr, "CA file");
  PEM_write_X509(out, keys_->ca.get());
  std::fclose(out);
}

void TestCa::serve_with(boost::asio::ssl::context& context, const std::string& address) const {
  Key server_key(EVP_EC_gen("P-256"));
  check(server_key != nullptr, "key generation");
  std::string names = "DNS:localhost,IP:127.0.0.1";
  if (address != "127.0.0.1") names += ",IP:" + address;
  Cert leaf =
      make_certificate(server_key.get(), "localhost", keys_->ca.get(), keys_->ca_key.get(), false, 2, names);
  SSL_CTX_use_certificate(context.native_handle(), leaf.get());
  SSL_CTX_use_PrivateKey(context.native_handle(), server_key.get());
}

}  // namespace ovindra::testing
