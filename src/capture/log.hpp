#pragma once
// Log records of the capture and encoder modules: a target, a message and named fields, written
// through spdlog's default logger until the program's logging facility takes them over.

#include <initializer_list>
#include <string>
#include <string_view>

namespace ovindra::capture::log {

enum class Level { debug, info, warn, error };

struct Field {
  std::string_view name;
  std::string value;
};

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

}  // namespace ovindra::capture::log
