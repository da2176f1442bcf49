#include "capture/log.hpp"

#include <spdlog/spdlog.h>

namespace ovindra::capture::log {

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  std::string line(message);
  for (const Field& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  const auto spd_level = level == Level::debug  ? spdlog::level::debug
                         : level == Level::info ? spdlog::level::info
                         : level == Level::warn ? spdlog::level::warn
                                                : spdlog::level::err;
  spdlog::default_logger_raw()->log(spd_level, "{} {}", target, line);
}

}  // namespace ovindra::capture::log
