#pragma once
// One call of a page: the command's name, its arguments, and where its one answer goes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/page_channel.hpp"

namespace ovindra::commands {

struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// Normally the page's JSON argument object; the shell can also carry a raw byte body.
using Payload = std::variant<nlohmann::ordered_json, RawBytes>;

struct CommandAnswer {
  bool ok = false;
  // The result, or the error value: an error object {code, key, message} or a JSON string.
  std::string json;
};

struct CommandRequest {
  std::string name;
  Payload payload = nlohmann::ordered_json::object();
  // The channel that a member of the payload refers to ({"__channel": id}); null when it refers
  // to none of the channels that the page created for this call.
  std::function<std::shared_ptr<ovindra::base::PageChannel>(const nlohmann::ordered_json& reference)> channel;
  // Called exactly once, from any thread.
  std::function<void(CommandAnswer)> respond;
};

}  // namespace ovindra::commands
