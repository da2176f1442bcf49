#include "rtc/stun/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/random.hpp"

namespace ovindra::rtc::stun::crypto {
namespace {

[[noreturn]] void fatal(const char* what) {
  char reason[256] = "unknown error";
  if (const auto code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
  std::fprintf(stderr, "internal error: %s failed: %s\n", what, reason);
  std::abort();
}

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = make_crc_table();

}  // namespace

LongTermKey long_term_key(std::string_view username, std::string_view realm, std::string_view password) {
  std::string text;
  text.reserve(username.size() + realm.size() + password.size() + 2);
  text.append(username).append(":").append(realm).append(":").append(password);
  LongTermKey key{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), key.data(), &size, EVP_md5(), nullptr) != 1 || size != key.size())
    fatal("MD5");
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

std::span<const std::uint8_t> short_term_key(std::string_view password) {
  return {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()};
}

Sha1Digest hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha1Digest digest{};
  unsigned int size = 0;
  static const std::uint8_t kEmpty = 0;
  const void* key_bytes = key.empty() ? &kEmpty : key.data();
  if (!HMAC(EVP_sha1(), key_bytes, static_cast<int>(key.size()), data.data(), data.size(), digest.data(), &size) ||
      size != digest.size())
    fatal("HMAC-SHA1");
  return digest;
}

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const auto byte : data) crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

TransactionId random_transaction_id() {
  return base::random_value<TransactionId>();
}

}  // namespace ovindra::rtc::stun::crypto
