#include "secret_store/secret_key.hpp"

#include "base/random.hpp"

namespace ovindra::secret_store {

SecretKey random_key() {
  SecretKey key{};
  base::fill_random(key);
  return key;
}

}  // namespace ovindra::secret_store
