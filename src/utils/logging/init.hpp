#pragma once
// Starts logging for the process: the day's file in the log folder, the filter from
// OVINDRA_LOG (or the standard one) and the worker that writes the lines.

#include <filesystem>
#include <memory>

#include "base/error.hpp"

namespace ovindra::utils::logging {

class Writer;

// Keeps the writer running; when it goes, the queued lines are written and logging stops.
class LogGuard {
 public:
  LogGuard(std::shared_ptr<Writer> writer, std::filesystem::path folder);
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::shared_ptr<Writer> writer_;
  std::filesystem::path folder_;
};

// Logging starts once per process: when it already runs, the new destination is discarded
// and the records keep going where they went.
Result<LogGuard> init(const std::filesystem::path& folder);

}  // namespace ovindra::utils::logging
