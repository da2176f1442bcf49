#pragma once
// Reads a command's parameters, one after another, by the dispatcher's rules. Each failure
// is the text the page receives.

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "commands/command_request.hpp"

namespace ovindra::commands {

struct ArgumentError {
  std::string text;
};

// What a failed call answers: a JSON string for the dispatcher's own failures, the error
// object for a body's AppError.
struct CommandFailure {
  CommandFailure(ArgumentError error) : value(std::move(error.text)) {}
  CommandFailure(const ovindra::base::AppError& error) : value(error.to_json()) {}
  nlohmann::ordered_json value;
};

using CommandOutcome = Expected<nlohmann::ordered_json, CommandFailure>;

class Arguments {
 public:
  Arguments(ovindra::base::AppHandle& app, const CommandRequest& request) : app_(app), request_(request) {}

  ovindra::base::AppHandle& app() const { return app_; }
  std::string_view command() const { return request_.name; }

  // A value of the shell's state registry, looked up at the moment of the call.
  template <class T>
  Expected<std::shared_ptr<T>, ArgumentError> managed(std::string_view parameter) const {
    if (auto value = app_.state().get<T>()) return value;
    return unexpected(ArgumentError{"parameter `" + std::string(parameter) + "` of command `" + request_.name +
                                    "` needs a value that the application has not registered"});
  }

  Expected<std::string, ArgumentError> text(std::string_view key) const;
  Expected<std::optional<std::string>, ArgumentError> optional_text(std::string_view key) const;
  Expected<bool, ArgumentError> boolean(std::string_view key) const;
  Expected<std::optional<bool>, ArgumentError> optional_boolean(std::string_view key) const;
  Expected<boost::uuids::uuid, ArgumentError> session_id(std::string_view key) const;
  Expected<std::shared_ptr<ovindra::base::PageChannel>, ArgumentError> channel(std::string_view key) const;

  // A record read by its own reader, which answers the value or its failure text.
  template <class Reader>
  auto record(std::string_view key, Reader read) const
      -> Expected<typename std::invoke_result_t<Reader&, const nlohmann::ordered_json&>::value_type, ArgumentError> {
    const auto* value = OVINDRA_TRY(required(key));
    auto read_value = read(*value);
    if (!read_value) return unexpected(invalid(key, read_value.error()));
    return std::move(read_value).value();
  }

 private:
  // The member for `key`; null when it is missing or the payload is no object.
  Expected<const nlohmann::ordered_json*, ArgumentError> member(std::string_view key) const;
  Expected<const nlohmann::ordered_json*, ArgumentError> required(std::string_view key) const;
  ArgumentError invalid(std::string_view key, std::string_view reason) const;

  ovindra::base::AppHandle& app_;
  const CommandRequest& request_;
};

}  // namespace ovindra::commands
