#include "utils/logging/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace ovindra::utils::logging {

Result<void> create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder.lexically_normal()) {
    partial /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return unexpected(base::AppError::io(std::error_code(errno, std::generic_category())));
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return unexpected(base::AppError::io(error ? error : std::make_error_code(std::errc::not_a_directory)));
  return {};
}

}  // namespace ovindra::utils::logging
