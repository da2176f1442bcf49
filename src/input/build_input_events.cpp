/*
 * Checks a message against the rate limit, then lets a visitor pick the overload for its type and
 * build the batch. The tracker is shared state: it maps positions and remembers what is held, so
 * that a later ReleaseAll can undo it. A dropped press never reaches the tracker and so is not
 * recorded as held.
 */
#include "input/build_input_events.hpp"

namespace ovindra::input {

namespace {

// Presses and pointer or wheel activity are limited; releases always pass, so that nothing
// stays held because of the limit.
bool is_rate_limited(const ViewerInput& input) {
  return std::visit(
      [](const auto& message) {
        using Message = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Message, PointerMove> || std::is_same_v<Message, WheelTurn>) {
          return true;
        } else if constexpr (std::is_same_v<Message, PointerButton> || std::is_same_v<Message, KeyPress>) {
          return message.down;
        } else {
          return false;
        }
      },
      input);
}

struct EventBuilder {
  InputTracker& tracker;

  BuiltInput operator()(const PointerMove& move) const {
    BuiltInput built;
    if (auto position = tracker.map_position(move.x, move.y)) built.batch.push_back(*position);
    return built;
  }

  BuiltInput operator()(const PointerButton& press) const {
    BuiltInput built;
    // The move precedes the button so that the click lands where the viewer pressed. Without a
    // known display the button is still sent, at the pointer's current place.
    if (auto position = tracker.map_position(press.x, press.y)) built.batch.push_back(*position);
    tracker.note_button(press.button, press.down);
    built.batch.push_back(ButtonEvent{press.button, press.down});
    return built;
  }

  BuiltInput operator()(const WheelTurn& turn) const {
    BuiltInput built;
    if (turn.dy != 0) built.batch.push_back(WheelEvent{WheelAxis::Vertical, turn.dy});
    if (turn.dx != 0) built.batch.push_back(WheelEvent{WheelAxis::Horizontal, turn.dx});
    return built;
  }

  BuiltInput operator()(const KeyPress& key) const {
    const auto scan_code = scan_code_for(key.code);
    // Unknown codes return before the tracker is told, so each held key has a scan code to
    // release.
    if (!scan_code) return {{}, KeyNotInTableNote{key.code}};
    tracker.note_key(*scan_code, key.down);
    return {{KeyEvent{key.down, scan_code->scan, scan_code->extended}}, NoNote{}};
  }

  BuiltInput operator()(const ReleaseAll&) const { return {tracker.drain_held(), NoNote{}}; }
};

}  // namespace

BuiltInput build_input_events(InputTracker& tracker, const ViewerInput& input, InputTracker::Clock::time_point now) {
  // Releases skip admit() altogether and therefore use up none of the window's allowance.
  if (is_rate_limited(input) && !tracker.admit(now)) return {{}, DroppedNote{}};
  return std::visit(EventBuilder{tracker}, input);
}

}  // namespace ovindra::input
