#pragma once
// Where the key of the stored server login lives: in the Secret Service when the desktop has one,
// else in a key file beside the data folder (with one warning). A file is opened with the key of
// the source it names, so a Secret Service that is out of reach for a while never costs the login.
// Blocking: the Secret Service is asked over D-Bus.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "secret_store/secret_service.hpp"
#include "server/credentials/seal.hpp"

namespace ovindra::server::credentials {

class LoginKeys {
 public:
  explicit LoginKeys(std::filesystem::path data_folder);

  // None when the key of that source is gone (the file can never be opened again); an error when
  // the source cannot be asked now.
  Result<std::optional<secret_store::SecretKey>> opening_key(KeySource source);

  // The key for a new seal; chosen once, then kept for the life of the process.
  Result<std::pair<KeySource, secret_store::SecretKey>> sealing_key();

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  Result<secret_store::SecretKey> from_key_file(const std::string& why);

  secret_store::KeyName name_;
  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<secret_store::SecretKey> secret_service_key_;
  std::optional<secret_store::SecretKey> file_key_;
  std::optional<KeySource> sealing_source_;
};

}  // namespace ovindra::server::credentials
