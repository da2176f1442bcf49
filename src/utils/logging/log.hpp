#pragma once
// The program's log records: a level, a target (the module path of the code that writes,
// such as "ovindra_lib::session::host"), a message and named fields.
//
//   namespace logging = utils::logging;
//   constexpr std::string_view kLog = "ovindra_lib::app::bootstrap";
//   logging::info(kLog, "device identity loaded", {{"remote_id", id.display()}});
//   logging::warn(kLog, "cannot read the server login: " + error.text());
//
// A call filters, formats the line on the calling thread and queues it; it never waits for
// the file. Before logging is started (init.hpp) records go nowhere. Text that comes from
// outside (names, messages, server texts) goes through untrusted() first.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace ovindra::utils::logging {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// A field's value, held by reference: the call formats it before it returns.
class FieldValue {
 public:
  using Variant = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool>;

  FieldValue(std::string_view text) : value_(text) {}
  FieldValue(const char* text) : value_(std::string_view(text)) {}
  FieldValue(const std::string& text) : value_(std::string_view(text)) {}
  FieldValue(const std::filesystem::path& path) : value_(std::string_view(path.native())) {}
  FieldValue(bool flag) : value_(flag) {}
  template <std::signed_integral I>
  FieldValue(I number) : value_(static_cast<std::int64_t>(number)) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  FieldValue(U number) : value_(static_cast<std::uint64_t>(number)) {}
  FieldValue(double number) : value_(number) {}

  const Variant& value() const { return value_; }

 private:
  Variant value_;
};

struct Field {
  std::string_view name;
  FieldValue value;
};

using Fields = std::initializer_list<Field>;

// Whether a record of this level and target would be written; lets a caller skip
// expensive preparation of a record that the filter drops.
bool enabled(Level level, std::string_view target);

// A record that cannot be made (memory is short) is dropped: logging never throws.
void write(Level level, std::string_view target, std::string_view message, Fields fields = {}) noexcept;

inline void trace(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  write(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  write(Level::Error, target, message, fields);
}

// Text from outside made safe for one log line: invalid UTF-8 becomes U+FFFD and every
// control character (U+0000 to U+001F, U+007F to U+009F) a space, so it cannot start a
// forged record.
std::string untrusted(std::string_view text);

// Waits until every record written before the call is in the file (tests, shutdown).
void flush();

}  // namespace ovindra::utils::logging
