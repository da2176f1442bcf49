#pragma once
// The DTLS-SRTP protection profiles this stack offers (RFC 5764, RFC 7714), with the sizes of
// their keys and salts.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ovindra::rtc::srtp {

enum class Profile { AeadAes128Gcm, Aes128CmSha1_80 };

struct KeySizes {
  std::size_t key = 0;
  std::size_t salt = 0;
};

KeySizes key_sizes(Profile profile);
// Both directions' keys and salts: what the DTLS exporter must give.
std::size_t keying_material_length(Profile profile);
// The largest number of bytes protection adds to a packet.
std::size_t rtp_overhead(Profile profile);
// The use_srtp identifiers OpenSSL reports (SRTP_AEAD_AES_128_GCM = 7, SRTP_AES128_CM_SHA1_80 = 1).
std::optional<Profile> profile_from_id(std::uint16_t id);
// "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80", in order of preference, for SSL_CTX_set_tlsext_use_srtp.
const char* openssl_profile_list();

}  // namespace ovindra::rtc::srtp
