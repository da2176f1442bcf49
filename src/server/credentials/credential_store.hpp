#pragma once
// server-credentials.dat: the login this computer holds with each rendezvous server (device id,
// Remote ID, refresh token), keyed by the server's base address and sealed (see seal.hpp).
// Access tokens are never written. A file that cannot be opened or read is set aside as
// "server-credentials.corrupt-<ms>.dat" and counts as holding no login. Every operation blocks;
// one runs at a time, since the start-up's read may still run when the account first uses the file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "device/remote_id.hpp"
#include "server/credentials/login_keys.hpp"

namespace ovindra::server::credentials {

struct Credentials {
  std::string device_id;
  device::RemoteId remote_id;
  std::string refresh_token;

  bool operator==(const Credentials&) const = default;
};

struct CredentialFile {
  std::uint32_t version = 1;  // kept as read, never compared
  std::map<std::string, Credentials> servers;  // written in ascending byte order of the keys

  bool operator==(const CredentialFile&) const = default;
};

// The label that a build seals with; a file sealed under one label opens under no other.
std::string default_seal_label();

class CredentialStore {
 public:
  CredentialStore(std::filesystem::path file, std::shared_ptr<LoginKeys> keys, std::string seal_label);

  // A missing file, and one that is set aside, give version 1 without servers. Only a failed read,
  // a failed move aside or a key source that cannot be asked now is an error.
  Result<CredentialFile> load();
  // Replaces the file atomically with the sealed compact JSON of `content`.
  Result<void> save(const CredentialFile& content);
  // Stores or replaces one server's login, then saves.
  Result<void> put(const std::string& server_key, const Credentials& credentials);
  // Removes one server's login; writes nothing when there was none.
  Result<void> remove(const std::string& server_key);

  const std::filesystem::path& file() const { return file_; }

 private:
  // Under mutex_.
  Result<CredentialFile> load_held();
  Result<void> save_held(const CredentialFile& content);
  Result<CredentialFile> set_aside(const base::AppError& why);

  std::filesystem::path file_;
  std::shared_ptr<LoginKeys> keys_;
  std::string seal_label_;
  std::mutex mutex_;
};

}  // namespace ovindra::server::credentials
