#pragma once

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"
#include "utils/logging/init.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::testing {

// Logging runs once per process: the first caller starts it in a folder of its own, which
// stays for the rest of the run.
inline const std::filesystem::path& started_log_folder() {
  static TempFolder folder;
  static utils::logging::LogGuard guard = [] {
    auto started = utils::logging::init(folder.path() / "logs");
    if (!started) throw std::runtime_error(started.error().text());
    return std::move(started).value();
  }();
  return guard.folder();
}

// Everything written to the log so far.
inline std::string log_text() {
  utils::logging::flush();
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(started_log_folder())) text += read_file(entry.path());
  return text;
}

}  // namespace ovindra::testing
