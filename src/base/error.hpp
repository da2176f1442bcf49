#pragma once
// The one error record that operations return to the command layer.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <system_error>

#include "base/expected.hpp"

namespace ovindra::base {

class AppError {
 public:
  enum class Kind { Io, Json, Validation, Platform, Internal };

  // The file-system error of the operating system.
  static AppError io(std::error_code code);
  static AppError io(std::errc code) { return io(std::make_error_code(code)); }
  // The JSON reader's or writer's own error text.
  static AppError json(std::string reader_text);
  // `key` is a fixed text of the program; a validation error without a key passes std::nullopt.
  static AppError validation(std::optional<std::string> key, std::string message);
  static AppError platform(std::string text);
  static AppError internal(std::string text);

  Kind kind() const { return kind_; }
  // The payload: the system's text for Io ("Permission denied (errno 13)"), the message for Validation.
  const std::string& detail() const { return detail_; }
  const std::optional<std::string>& key() const { return key_; }
  std::error_code io_code() const { return io_code_; }

  // "file system error: …", "stored data is malformed: …", the message, "platform error: …", "internal error: …".
  std::string text() const;
  std::string debug() const;
  // {"code", "key", "message"}: members ordered by name.
  nlohmann::json to_json() const;
  static const char* code_text(Kind kind);

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::optional<std::string> key_;
  std::error_code io_code_;
};

// The text of a system error in the platform's form: the system's message, a blank, "(errno N)".
std::string errno_text(int error_number);

}  // namespace ovindra::base

namespace ovindra {
template <class T>
using Result = Expected<T, base::AppError>;
}  // namespace ovindra
