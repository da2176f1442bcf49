#pragma once
// Keys kept by the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret, in the
// default collection. Each call is a blocking D-Bus exchange and may wait while the desktop asks
// the person to unlock the keyring: call it from the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "secret_store/secret_key.hpp"

namespace ovindra::secret_store {

// What identifies one key: the program, and the data folder whose file it seals.
struct KeyName {
  std::string application;
  std::string data_folder;
};

// None when the service holds no such key. The failure is libsecret's text (no service on the
// session bus, a locked collection, a refused prompt).
Expected<std::optional<SecretKey>, std::string> lookup_key(const KeyName& name);

// Stores the key under its name, replacing one stored before; `label` is what keyring tools show.
Expected<void, std::string> store_key(const KeyName& name, std::string_view label, const SecretKey& key);

}  // namespace ovindra::secret_store
