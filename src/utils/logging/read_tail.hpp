#pragma once
// The last lines of the newest log file, for the log page.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace ovindra::utils::logging {

struct LogTail {
  std::optional<std::string> file;  // nothing when no log file was found or its path is not UTF-8
  std::vector<std::string> lines;   // oldest first, without line breaks
  bool truncated = false;           // lines were left out at the start

  // {"file", "lines", "truncated"} in this order.
  nlohmann::ordered_json to_json() const;
  bool operator==(const LogTail&) const = default;
};

// Reads at most the last `byte_limit` bytes of the greatest "ovindra.….log" file in `folder`
// and keeps at most its last `line_limit` lines. A missing folder is an empty tail.
Result<LogTail> read_tail(const std::filesystem::path& folder, std::size_t byte_limit, std::size_t line_limit);

}  // namespace ovindra::utils::logging
