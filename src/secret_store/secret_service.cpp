#include "secret_store/secret_service.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <memory>

namespace ovindra::secret_store {

namespace {

const SecretSchema kSchema = {
    "app.zelvora.ovindra.SealKey",
    SECRET_SCHEMA_NONE,
    {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"data_folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHolder = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};

constexpr char kHexDigits[] = "0123456789abcdef";

std::string to_hex(const SecretKey& key) {
  std::string text;
  for (auto byte : key) text += {kHexDigits[byte >> 4], kHexDigits[byte & 15]};
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<SecretKey> from_hex(std::string_view text) {
  SecretKey key{};
  if (text.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

}  // namespace

Expected<std::optional<SecretKey>, std::string> lookup_key(const KeyName& name) {
  GError* raw_error = nullptr;
  std::unique_ptr<gchar, PasswordFree> password(secret_password_lookup_sync(
      &kSchema, nullptr, &raw_error, "application", name.application.c_str(), "data_folder", name.data_folder.c_str(),
      nullptr));
  ErrorHolder error(raw_error);
  if (error) return unexpected(std::string(error->message));
  if (!password) return std::optional<SecretKey>();
  auto key = from_hex(password.get());
  // A stored text that is no key is as good as none: a new key replaces it.
  return key;
}

Expected<void, std::string> store_key(const KeyName& name, std::string_view label, const SecretKey& key) {
  GError* raw_error = nullptr;
  std::string secret = to_hex(key);
  const std::string label_text(label);
  const gboolean stored = secret_password_store_sync(
      &kSchema, SECRET_COLLECTION_DEFAULT, label_text.c_str(), secret.c_str(), nullptr, &raw_error, "application",
      name.application.c_str(), "data_folder", name.data_folder.c_str(), nullptr);
  OPENSSL_cleanse(secret.data(), secret.size());
  ErrorHolder error(raw_error);
  if (error) return unexpected(std::string(error->message));
  if (!stored) return unexpected(std::string("the Secret Service did not store the key"));
  return {};
}

}  // namespace ovindra::secret_store
