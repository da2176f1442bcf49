#pragma once
// The log files: one per calendar day in UTC, "ovindra.2025-01-31.log" in the log folder,
// appended to when it exists. The next day's file starts with the first record of that day.

#include <spdlog/details/file_helper.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "utils/logging/line_format.hpp"

namespace ovindra::utils::logging {

std::string daily_file_name(std::chrono::sys_days day);

class DailyFile {
 public:
  // Opens the file of `now`'s day. The error is the internal "cannot open log file: …".
  static Result<std::unique_ptr<DailyFile>> open(std::filesystem::path folder, RecordTime now);

  // Buffers the line for the file of its day. Lines of a day whose file cannot be opened
  // are lost; a record a second later tries again.
  void write(RecordTime time, std::string_view line);
  // Hands the buffered lines to the system.
  void flush();

 private:
  explicit DailyFile(std::filesystem::path folder);
  // Throws spdlog's error, whose text follows the prefix of the open error.
  void open_day(std::chrono::sys_days day);

  std::filesystem::path folder_;
  spdlog::details::file_helper file_;
  spdlog::memory_buf_t buffered_;
  std::chrono::sys_days day_{};  // of the open file
  bool open_ = false;
  RecordTime retry_after_{};
};

}  // namespace ovindra::utils::logging
