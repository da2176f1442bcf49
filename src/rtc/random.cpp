#include "rtc/random.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace ovindra::rtc {

namespace {
void random_bytes(unsigned char* out, std::size_t length) {
  if (RAND_bytes(out, static_cast<int>(length)) != 1) std::abort();
}
}  // namespace

std::uint64_t random_u64() {
  unsigned char bytes[8];
  random_bytes(bytes, sizeof bytes);
  std::uint64_t value = 0;
  for (const auto byte : bytes) value = value << 8 | byte;
  return value;
}

std::string random_token(std::size_t length) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes(length);
  random_bytes(bytes.data(), length);
  std::string text;
  for (const auto byte : bytes) text += kAlphabet[byte % kAlphabet.size()];
  return text;
}

}  // namespace ovindra::rtc
