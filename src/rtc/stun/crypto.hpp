#pragma once
// The digests STUN needs. OpenSSL failing here means a broken installation: it is fatal.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovindra::rtc::stun::crypto {

using LongTermKey = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using TransactionId = std::array<std::uint8_t, 12>;

// MD5 of "username:realm:password", the three texts exactly as held.
LongTermKey long_term_key(std::string_view username, std::string_view realm, std::string_view password);
// The short-term key is the password's own bytes.
std::span<const std::uint8_t> short_term_key(std::string_view password);

Sha1Digest hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// CRC-32 as ISO-HDLC defines it (reflected 0xEDB88320, initial and final complement).
std::uint32_t crc32(std::span<const std::uint8_t> data);

TransactionId random_transaction_id();

}  // namespace ovindra::rtc::stun::crypto
