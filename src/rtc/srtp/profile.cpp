/*
 * Answers what the rest of the stack needs to know about an SRTP profile: key and salt sizes,
 * per-packet growth, and OpenSSL's numbers and names.
 */
#include "rtc/srtp/profile.hpp"

namespace ovindra::rtc::srtp {

KeySizes key_sizes(Profile profile) {
  switch (profile) {
    case Profile::AeadAes128Gcm:
      return {.key = 16, .salt = 12};
    case Profile::Aes128CmSha1_80:
      return {.key = 16, .salt = 14};
  }
  return {};
}

std::size_t keying_material_length(Profile profile) {
  const auto sizes = key_sizes(profile);
  // Client and server each get a key and a salt: 2 * (16 + 12) = 56 bytes for GCM, 2 * (16 + 14) =
  // 60 for SHA1_80.
  return 2 * (sizes.key + sizes.salt);
}

std::size_t rtp_overhead(Profile profile) {
  return profile == Profile::AeadAes128Gcm ? 16 : 10;
}

std::optional<Profile> profile_from_id(std::uint16_t id) {
  switch (id) {
    case 0x0007:
      return Profile::AeadAes128Gcm;
    case 0x0001:
      return Profile::Aes128CmSha1_80;
    default:
      return std::nullopt;
  }
}

const char* openssl_profile_list() { return "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80"; }

}  // namespace ovindra::rtc::srtp
