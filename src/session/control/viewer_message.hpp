#pragma once
// The messages a viewer sends on the input data channel: one small JSON object each, its kind
// in member "t". The host reads them with every check and clamp before anything acts on them.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "input/viewer_input.hpp"

namespace ovindra::session::control {

// The viewer's program version and the feature names it supports.
struct HelloMessage {
  std::string app;
  std::vector<std::string> features;
  bool operator==(const HelloMessage&) const = default;
};

enum class ViewerMessageError {
  TooLong,    // over the size limit; not parsed
  Malformed,  // not one JSON object of a known kind with exactly its members and their types
  BadValue,   // well formed, but a value breaks a rule of its kind
};

// "TooLong", "Malformed", "BadValue": the names the logs show.
std::string_view error_name(ViewerMessageError error);

struct ViewerMessage {
  static constexpr std::size_t kMaxBytes = 256;

  std::variant<input::ViewerInput, HelloMessage> content;

  // Reads the bytes of one received message. Keeps no state.
  static Expected<ViewerMessage, ViewerMessageError> decode(std::string_view bytes);

  bool operator==(const ViewerMessage&) const = default;
};

}  // namespace ovindra::session::control
