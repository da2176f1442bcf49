#pragma once
// Turns one decoded viewer message into the batch of input events to apply, under the rate limit.

#include <string>
#include <variant>

#include "input/input_event.hpp"
#include "input/input_tracker.hpp"
#include "input/viewer_input.hpp"

namespace ovindra::input {

struct NoNote {
  bool operator==(const NoNote&) const = default;
};
// The message was over the rate limit and yields nothing.
struct DroppedNote {
  bool operator==(const DroppedNote&) const = default;
};
// The key cannot be sent; `code` is the message's code text.
struct KeyNotInTableNote {
  std::string code;
  bool operator==(const KeyNotInTableNote&) const = default;
};
using BuildNote = std::variant<NoNote, DroppedNote, KeyNotInTableNote>;

struct BuiltInput {
  InputBatch batch;
  BuildNote note;
};

// Updates the tracker's held keys and buttons and its rate window.
BuiltInput build_input_events(InputTracker& tracker, const ViewerInput& input, InputTracker::Clock::time_point now);

}  // namespace ovindra::input
