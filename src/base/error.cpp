#include "base/error.hpp"

namespace ovindra::base {

namespace {
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }
}  // namespace

std::string errno_text(int error_number) {
  return std::generic_category().message(error_number) + " (errno " + std::to_string(error_number) + ")";
}

AppError AppError::io(std::error_code code) {
  AppError error(Kind::Io, code.category() == std::system_category() || code.category() == std::generic_category()
                               ? errno_text(code.value())
                               : code.message());
  error.io_code_ = code;
  return error;
}

AppError AppError::json(std::string reader_text) { return AppError(Kind::Json, std::move(reader_text)); }

AppError AppError::validation(std::optional<std::string> key, std::string message) {
  AppError error(Kind::Validation, std::move(message));
  error.key_ = std::move(key);
  return error;
}

AppError AppError::platform(std::string text) { return AppError(Kind::Platform, std::move(text)); }

AppError AppError::internal(std::string text) { return AppError(Kind::Internal, std::move(text)); }

const char* AppError::code_text(Kind kind) {
  switch (kind) {
    case Kind::Io: return "io";
    case Kind::Json: return "data_format";
    case Kind::Validation: return "validation";
    case Kind::Platform: return "platform";
    case Kind::Internal: return "internal";
  }
  return "internal";
}

std::string AppError::text() const {
  switch (kind_) {
    case Kind::Io: return "file system error: " + detail_;
    case Kind::Json: return "stored data is malformed: " + detail_;
    case Kind::Validation: return detail_;
    case Kind::Platform: return "platform error: " + detail_;
    case Kind::Internal: return "internal error: " + detail_;
  }
  return detail_;
}

std::string AppError::debug() const {
  switch (kind_) {
    case Kind::Io: return "Io(" + quoted(detail_) + ")";
    case Kind::Json: return "Json(" + quoted(detail_) + ")";
    case Kind::Validation:
      return "Validation { key: " + (key_ ? "Some(" + quoted(*key_) + ")" : std::string("None")) +
             ", message: " + quoted(detail_) + " }";
    case Kind::Platform: return "Platform(" + quoted(detail_) + ")";
    case Kind::Internal: return "Internal(" + quoted(detail_) + ")";
  }
  return detail_;
}

nlohmann::json AppError::to_json() const {
  nlohmann::json object = nlohmann::json::object();
  object["code"] = code_text(kind_);
  object["key"] = key_ ? nlohmann::json(*key_) : nlohmann::json(nullptr);
  object["message"] = text();
  return object;
}

}  // namespace ovindra::base
