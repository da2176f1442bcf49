#include "base/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace ovindra::base {

void fill_random(std::span<std::uint8_t> out) {
  if (out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  char reason[256] = "unknown error";
  if (const auto code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
  std::fprintf(stderr, "internal error: the random generator failed: %s\n", reason);
  std::abort();
}

}  // namespace ovindra::base
