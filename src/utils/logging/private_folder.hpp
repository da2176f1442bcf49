#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace ovindra::utils::logging {

// Creates the folder and its missing parents, each new one readable by the owner only.
Result<void> create_private_folders(const std::filesystem::path& folder);

}  // namespace ovindra::utils::logging
