#pragma once
// One record as one line of the log file:
// "2025-01-31T09:05:03.000042Z  INFO ovindra_lib::app::bootstrap: Zelvora starting version=0.2.0"

#include <fmt/format.h>

#include <chrono>
#include <string_view>

#include "utils/logging/log.hpp"

namespace ovindra::utils::logging {

using RecordTime = std::chrono::sys_time<std::chrono::microseconds>;

struct Record {
  RecordTime time;
  Level level;
  std::string_view target;
  std::string_view message;
  Fields fields;
};

// Appends the record's line, line feed included, to `out`.
void format_line(const Record& record, fmt::memory_buffer& out);

}  // namespace ovindra::utils::logging
