#pragma once
// Where the key of the stored server login lives: in the Secret Service when the desktop has one,
// else in a key file beside the data folder (with one warning). A file is opened with the key of
// the source it names, so a Secret Service that is out of reach for a while never costs the login.
// Blocking: the Secret Service is asked over D-Bus, and waited for at most a few seconds.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "secret_store/key_lookup.hpp"
#include "server/credentials/seal.hpp"

namespace ovindra::server::credentials {

// How long one use of the Secret Service waits for its answer.
inline constexpr std::chrono::seconds kSecretServiceWait{5};

// The key's source cannot be asked now (a Secret Service that is not running yet, or that did not
// answer in time): the login is intact, and asking later may open it.
base::AppError key_source_unavailable(const std::string& why);
bool is_key_source_unavailable(const base::AppError& error);

class LoginKeys {
 public:
  explicit LoginKeys(std::filesystem::path data_folder);

  // None when the key of that source is gone (the file can never be opened again); the error of
  // key_source_unavailable when the source cannot be asked now.
  Result<std::optional<secret_store::SecretKey>> opening_key(KeySource source);

  // The key for a new seal; chosen once, then kept for the life of the process.
  Result<std::pair<KeySource, secret_store::SecretKey>> sealing_key();

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  Result<secret_store::SecretKey> from_key_file(const std::string& why);

  secret_store::KeyName name_;
  secret_store::KeyLookup lookup_;
  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<secret_store::SecretKey> secret_service_key_;
  std::optional<secret_store::SecretKey> file_key_;
  std::optional<KeySource> sealing_source_;
};

}  // namespace ovindra::server::credentials
