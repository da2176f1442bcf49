/*
 * Makes the self-signed certificate for DTLS and converts SHA-256 fingerprints to and from hex
 * text. create generates a P-256 key, fills in and signs the certificate, and only then takes the
 * digest, because the digest covers the signature too. The key, certificate and digest stay
 * together in one Identity, so asking for the fingerprint only formats a stored value.
 */
#include "rtc/dtls/certificate.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <ctime>

namespace ovindra::rtc::dtls {

Fingerprint sha256_fingerprint(X509* certificate) {
  Fingerprint fingerprint{};
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), fingerprint.data(), &length);
  return fingerprint;
}

std::string fingerprint_text(const Fingerprint& fingerprint) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const auto byte : fingerprint) {
    if (!text.empty()) text += ':';
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // 32 pairs and 31 colons make 95 characters. With the length fixed here, the last pair reads
  // indexes 93 and 94 and no index below goes past the end.
  if (text.size() != 32 * 3 - 1) return std::nullopt;
  Fingerprint fingerprint{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = nibble(text[3 * i]), low = nibble(text[3 * i + 1]);
    // The last pair has no colon after it, so the separator is only looked at for the first 31.
    if (high < 0 || low < 0 || (i < 31 && text[3 * i + 2] != ':')) return std::nullopt;
    fingerprint[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return fingerprint;
}

}  // namespace ovindra::rtc::dtls

namespace ovindra::rtc {

CryptoProvider::CryptoProvider(std::unique_ptr<Identity> identity) : identity_(std::move(identity)) {}
// Defined where Identity is a complete type, which destroying the unique_ptr needs.
CryptoProvider::~CryptoProvider() = default;

std::string CryptoProvider::fingerprint() const { return "sha-256 " + dtls::fingerprint_text(identity_->fingerprint); }

Result<std::shared_ptr<CryptoProvider>> CryptoProvider::create(WallTime now) {
  auto identity = std::make_unique<Identity>();
  identity->key.reset(EVP_EC_gen("P-256"));
  if (!identity->key) return unexpected(dtls::openssl_error("cannot make the certificate key"));
  identity->certificate.reset(X509_new());
  auto* certificate = identity->certificate.get();

  std::unique_ptr<BIGNUM, dtls::Deleter<BN_free>> serial(BN_new());
  const auto time = std::chrono::system_clock::to_time_t(now);
  std::unique_ptr<X509_NAME, dtls::Deleter<X509_NAME_free>> name(X509_NAME_new());
  // The steps run in order and stop at the first failure, so no null handle is used. Version 2 is
  // how X.509 encodes v3. Validity runs from a day before `now` to 30 days after, which tolerates
  // a peer whose clock is somewhat behind. Subject and issuer are the same name, and signing comes
  // last because it covers the other fields.
  const bool built =
      certificate && serial && name && X509_set_version(certificate, 2) == 1 &&
      BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr &&
      X509_time_adj_ex(X509_getm_notBefore(certificate), -1, 0, const_cast<time_t*>(&time)) != nullptr &&
      X509_time_adj_ex(X509_getm_notAfter(certificate), 30, 0, const_cast<time_t*>(&time)) != nullptr &&
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("zelvora"), -1, -1, 0) == 1 &&
      X509_set_subject_name(certificate, name.get()) == 1 && X509_set_issuer_name(certificate, name.get()) == 1 &&
      X509_set_pubkey(certificate, identity->key.get()) == 1 && X509_sign(certificate, identity->key.get(), EVP_sha256()) > 0;
  if (!built) return unexpected(dtls::openssl_error("cannot make the certificate"));
  identity->fingerprint = dtls::sha256_fingerprint(certificate);
  return std::shared_ptr<CryptoProvider>(new CryptoProvider(std::move(identity)));
}

}  // namespace ovindra::rtc
