#pragma once
// A look-up in the Secret Service that its caller waits for at most a given time. A keyring that
// prompts the person or does not answer holds only the look-up's own thread: the next caller
// waits for the same look-up instead of asking again, and takes its answer however late it came.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "secret_store/secret_key.hpp"
#include "secret_store/secret_service.hpp"

namespace ovindra::secret_store {

class KeyLookup {
 public:
  explicit KeyLookup(KeyName name);

  // As lookup_key, or "no answer within N s" when the Secret Service has not answered in time.
  // Safe from any thread.
  Expected<std::optional<SecretKey>, std::string> find(std::chrono::milliseconds limit);

 private:
  struct Shared;  // with the thread of the look-up under way, which may outlive this object
  KeyName name_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace ovindra::secret_store
