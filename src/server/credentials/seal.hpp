#pragma once
// The sealed form of the stored server login: AES-256-GCM with a fresh nonce for every seal and
// a fixed label of the program as associated data.
//
//   "ZSL1" | key source (1 byte) | nonce (12) | ciphertext | tag (16)

#include <optional>
#include <string>
#include <string_view>

#include "secret_store/secret_key.hpp"
#include "base/expected.hpp"

namespace ovindra::server::credentials {

// Which key sealed a file: the Secret Service's, or the key file's.
enum class KeySource : char { secret_service = 'S', key_file = 'F' };

// None when the bytes are no sealed file of ours.
std::optional<KeySource> sealed_with(std::string_view sealed);

Expected<std::string, std::string> seal(std::string_view plain, const secret_store::SecretKey& key,
                                        KeySource source, std::string_view label);

// Fails without saying more when the key, the label or any byte does not fit.
Expected<std::string, std::string> unseal(std::string_view sealed, const secret_store::SecretKey& key,
                                          std::string_view label);

}  // namespace ovindra::server::credentials
