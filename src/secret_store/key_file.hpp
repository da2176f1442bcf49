#pragma once
// A key kept in a file of its own, for a desktop without a Secret Service: mode 0600 in a
// folder of mode 0700, which lies beside the data folder so that a copy of the data folder
// does not carry the key along.

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "secret_store/secret_key.hpp"

namespace ovindra::secret_store {

// "<data folder>-keys/<name>.key", beside the data folder.
std::filesystem::path key_file_path(const std::filesystem::path& data_folder, std::string_view name);

// None when the file does not exist; a file that is no key (another size, not a regular file)
// is an error and stays as it is.
Result<std::optional<SecretKey>> read_key_file(const std::filesystem::path& file);

// Writes a new key; when another process made the file first, that key is the one returned.
Result<SecretKey> create_key_file(const std::filesystem::path& file);

}  // namespace ovindra::secret_store
