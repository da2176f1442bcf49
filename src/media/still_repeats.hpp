#pragma once
// When the pipeline encodes its last picture again while the screen stands still. Each repeat of
// an unchanged picture lets the encoder's own rate control code what the pictures before it left
// out, at a quantiser it lowers from one repeat to the next within its bitrate. So once the
// screen has stood still for a moment the picture is repeated at the capture rate until the
// encoder has reached its quality floor with nothing left to add (or for a few seconds at most,
// for an encoder that does not tell), and after that once a second, so that the stream never
// stops. A change, or a key frame (whose quality starts over), starts it again.
//
// No clock of its own: the caller says what it encoded and when, and asks when a repeat is due.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "encoder/h264_encoder.hpp"

namespace ovindra::media {

class StillRepeats {
 public:
  using Clock = std::chrono::steady_clock;
  // Changes closer together than this (typing, an animation) are not refined in between, so a
  // picture that moves is never encoded more often than it changes.
  static constexpr auto kSettle = std::chrono::milliseconds(250);
  // The longest refinement, from its first repeat.
  static constexpr auto kLongest = std::chrono::seconds(3);
  static constexpr auto kKeepAlive = std::chrono::seconds(1);
  // A repeat at the floor this small skipped (almost) every block: the next would be the same.
  static constexpr std::size_t kNothingLeftBytes = 400;

  explicit StillRepeats(std::uint32_t fps);

  // A new picture was encoded at `now`.
  void changed(Clock::time_point now);
  // The last picture was encoded again at `now` and gave `outputs`; `floor_qp` is the encoder's
  // lowest quantiser when it knows one.
  void repeated(Clock::time_point now, std::span<const encoder::EncodedFrame> outputs, std::optional<int> floor_qp);

  // Never before the first picture.
  Clock::time_point next_repeat() const { return next_; }
  bool due(Clock::time_point now) const { return now >= next_; }

 private:
  void keep_alive(Clock::time_point now);

  Clock::duration frame_interval_;
  Clock::time_point next_ = Clock::time_point::max();
  std::optional<Clock::time_point> refine_until_;  // while refining
};

}  // namespace ovindra::media
