#include "secret_store/secret_key.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>

namespace ovindra::secret_store {

Expected<SecretKey, std::string> random_key() {
  SecretKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", ERR_get_error());
    return unexpected(std::string("OpenSSL error:") + code);
  }
  return key;
}

}  // namespace ovindra::secret_store
