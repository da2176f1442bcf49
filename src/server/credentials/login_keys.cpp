#include "server/credentials/login_keys.hpp"

#include "secret_store/key_file.hpp"
#include "secret_store/secret_service.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server::credentials {

namespace {

namespace logging = utils::logging;
using secret_store::SecretKey;
constexpr std::string_view kLog = "ovindra_lib::server::credentials";
constexpr std::string_view kItemLabel = "Zelvora: key of the server login";
constexpr std::string_view kUnavailable = "the Secret Service cannot be asked: ";

}  // namespace

base::AppError key_source_unavailable(const std::string& why) {
  return base::AppError::platform(std::string(kUnavailable) + why);
}

bool is_key_source_unavailable(const base::AppError& error) {
  return error.kind() == base::AppError::Kind::Platform && error.detail().starts_with(kUnavailable);
}

LoginKeys::LoginKeys(std::filesystem::path data_folder)
    : name_{"app.zelvora.ovindra", data_folder.lexically_normal().string()},
      lookup_(name_),
      key_file_(secret_store::key_file_path(data_folder, "server-credentials")) {}

Result<std::optional<SecretKey>> LoginKeys::opening_key(KeySource source) {
  std::lock_guard held(mutex_);
  if (source == KeySource::key_file) {
    if (!file_key_) file_key_ = OVINDRA_TRY(secret_store::read_key_file(key_file_));
    return file_key_;
  }
  if (!secret_service_key_) {
    auto found = lookup_.find(kSecretServiceWait);
    if (!found) return unexpected(key_source_unavailable(found.error()));
    secret_service_key_ = *found;
  }
  return secret_service_key_;
}

Result<SecretKey> LoginKeys::from_key_file(const std::string& why) {
  if (!file_key_) file_key_ = OVINDRA_TRY(secret_store::read_key_file(key_file_));
  if (!file_key_) file_key_ = OVINDRA_TRY(secret_store::create_key_file(key_file_));
  logging::warn(kLog, "no Secret Service keeps the server login's key; it is kept in a file of its own",
                {{"reason", logging::untrusted(why)}, {"file", key_file_}});
  sealing_source_ = KeySource::key_file;
  return *file_key_;
}

Result<std::pair<KeySource, SecretKey>> LoginKeys::sealing_key() {
  std::lock_guard held(mutex_);
  if (sealing_source_ == KeySource::secret_service) return std::pair(KeySource::secret_service, *secret_service_key_);
  if (sealing_source_ == KeySource::key_file) return std::pair(KeySource::key_file, *file_key_);

  // Once a key file exists the login stays with it, whatever the desktop offers later.
  if (!file_key_) file_key_ = OVINDRA_TRY(secret_store::read_key_file(key_file_));
  if (file_key_) {
    sealing_source_ = KeySource::key_file;
    return std::pair(KeySource::key_file, *file_key_);
  }
  if (!secret_service_key_) {
    auto found = lookup_.find(kSecretServiceWait);
    if (!found) return std::pair(KeySource::key_file, OVINDRA_TRY(from_key_file(found.error())));
    if (!*found) {
      const SecretKey made = secret_store::random_key();
      auto stored = secret_store::store_key(name_, kItemLabel, made);
      if (!stored) return std::pair(KeySource::key_file, OVINDRA_TRY(from_key_file(stored.error())));
      *found = made;
    }
    secret_service_key_ = *found;
  }
  sealing_source_ = KeySource::secret_service;
  return std::pair(KeySource::secret_service, *secret_service_key_);
}

}  // namespace ovindra::server::credentials
