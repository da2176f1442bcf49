#include "server/credentials/credential_store.hpp"

#include <openssl/crypto.h>

#include "base/clock.hpp"
#include "utils/json/json_fields.hpp"
#include "utils/json/json_store.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server::credentials {

namespace {

namespace logging = utils::logging;
using utils::json::Json;
using utils::json::JsonFields;
constexpr std::string_view kLog = "ovindra_lib::server::credentials";

// Clears the decrypted login's text once it has been read.
struct Cleansed {
  std::string text;
  ~Cleansed() { OPENSSL_cleanse(text.data(), text.size()); }
};

utils::json::Decoded<Credentials> read_credentials(const Json& value, const std::string& where) {
  auto fields = OVINDRA_TRY(JsonFields::of(value, where));
  Credentials credentials{.remote_id = *device::RemoteId::from_number(device::RemoteId::smallest)};
  credentials.device_id = OVINDRA_TRY(utils::json::required(fields.string("deviceId"), fields, "deviceId"));
  credentials.remote_id = OVINDRA_TRY(
      utils::json::required(fields.parsed("remoteId", device::remote_id::from_json<Json>), fields, "remoteId"));
  credentials.refresh_token = OVINDRA_TRY(utils::json::required(fields.string("refreshToken"), fields, "refreshToken"));
  return credentials;
}

utils::json::Decoded<CredentialFile> read_file(const Json& value) {
  auto fields = OVINDRA_TRY(JsonFields::of(value));
  CredentialFile content;
  content.version = static_cast<std::uint32_t>(
      OVINDRA_TRY(utils::json::required(fields.unsigned_integer("version", UINT32_MAX), fields, "version")));
  const Json* servers = fields.find("servers");
  if (servers == nullptr) return unexpected(fields.problem("servers", "missing"));
  if (!servers->is_object()) return unexpected(fields.problem("servers", "expected an object"));
  for (const auto& [key, login] : servers->items())
    content.servers.emplace(key, OVINDRA_TRY(read_credentials(login, "servers[" + Json(key).dump(-1, ' ', false, Json::error_handler_t::replace) + "]")));
  return content;
}

std::string to_text(const CredentialFile& content) {
  Json servers = Json::object();
  for (const auto& [key, login] : content.servers)
    servers[key] = Json{{"deviceId", login.device_id}, {"remoteId", login.remote_id}, {"refreshToken", login.refresh_token}};
  return Json{{"version", content.version}, {"servers", std::move(servers)}}.dump();
}

}  // namespace

std::string default_seal_label() { return ZELVORA_CREDENTIAL_LABEL; }

CredentialStore::CredentialStore(std::filesystem::path file, std::shared_ptr<LoginKeys> keys, std::string seal_label)
    : file_(std::move(file)), keys_(std::move(keys)), seal_label_(std::move(seal_label)) {}

Result<CredentialFile> CredentialStore::set_aside(const base::AppError& why) {
  const std::int64_t ms = base::now_ms();
  logging::error(kLog, "server credentials are unreadable (" + why.text() + "); moved to " +
                           utils::json::set_aside_path(file_, ms).string());
  OVINDRA_TRY(utils::json::detail::set_aside(file_, ms));
  return CredentialFile{};
}

Result<CredentialFile> CredentialStore::load() {
  std::lock_guard held(mutex_);
  return load_held();
}

Result<void> CredentialStore::save(const CredentialFile& content) {
  std::lock_guard held(mutex_);
  return save_held(content);
}

Result<CredentialFile> CredentialStore::load_held() {
  const auto sealed = OVINDRA_TRY(utils::json::detail::read_whole_file(file_));
  if (!sealed) return CredentialFile{};
  const auto source = sealed_with(*sealed);
  if (!source) return set_aside(base::AppError::platform("the file is no sealed login"));
  const auto key = OVINDRA_TRY(keys_->opening_key(*source));
  if (!key) return set_aside(base::AppError::platform("the key that sealed it no longer exists"));
  auto opened = unseal(*sealed, *key, seal_label_);
  if (!opened) return set_aside(base::AppError::platform("the login cannot be opened: " + opened.error()));
  const Cleansed plain{std::move(*opened)};
  auto content = utils::json::detail::parse_document(plain.text);
  auto decoded = content ? read_file(*content) : utils::json::Decoded<CredentialFile>(unexpected(content.error()));
  if (!decoded) return set_aside(base::AppError::json(decoded.error()));
  return std::move(decoded).value();
}

Result<void> CredentialStore::save_held(const CredentialFile& content) {
  if (file_.parent_path().empty()) return unexpected(base::AppError::internal("path has no parent: " + file_.string()));
  std::string text;
  try {
    text = to_text(content);
  } catch (const nlohmann::json::exception&) {
    return unexpected(base::AppError::json("a text of the login is not valid UTF-8"));
  }
  const Cleansed plain{std::move(text)};
  const auto [source, key] = OVINDRA_TRY(keys_->sealing_key());
  auto sealed = seal(plain.text, key, source, seal_label_);
  if (!sealed) return unexpected(base::AppError::platform(sealed.error()));
  return utils::json::save_file(file_, *sealed);
}

Result<void> CredentialStore::put(const std::string& server_key, const Credentials& credentials) {
  std::lock_guard held(mutex_);
  auto content = load_held();
  if (!content) return unexpected(std::move(content).error());
  content->servers.insert_or_assign(server_key, credentials);
  return save_held(*content);
}

Result<void> CredentialStore::remove(const std::string& server_key) {
  std::lock_guard held(mutex_);
  auto content = load_held();
  if (!content) return unexpected(std::move(content).error());
  if (content->servers.erase(server_key) == 0) return {};
  return save_held(*content);
}

}  // namespace ovindra::server::credentials
