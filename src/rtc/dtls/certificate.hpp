#pragma once
// The self-signed certificate of the DTLS handshakes and its SHA-256 fingerprint (RFC 8122).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/dtls/openssl.hpp"
#include "rtc/types.hpp"

namespace ovindra::rtc::dtls {

using Fingerprint = std::array<std::uint8_t, 32>;

Fingerprint sha256_fingerprint(X509* certificate);
// "AB:CD:…", upper case.
std::string fingerprint_text(const Fingerprint& fingerprint);
// The hex pairs of an a=fingerprint value, either case; nothing unless exactly 32 bytes.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);

}  // namespace ovindra::rtc::dtls

namespace ovindra::rtc {

struct CryptoProvider::Identity {
  dtls::X509Ptr certificate;
  dtls::EvpPkeyPtr key;
  dtls::Fingerprint fingerprint;
};

}  // namespace ovindra::rtc
