#pragma once
// The encoder's target bitrate from the peer's bandwidth estimates: down at once when the
// estimate drops, up only in steps and at most once a second, never above the stream's ceiling.

#include <chrono>
#include <cstdint>
#include <optional>

#include "encoder/config.hpp"

namespace ovindra::session::host {

class BitrateController {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::uint32_t kFloorBps = 500'000;
  static constexpr std::uint32_t kMaxCapBps = 40'000'000;
  static constexpr std::uint32_t kStartTargetBps = 3'000'000;

  struct Step {
    bool changed = false;
    std::uint32_t candidate = 0;
    bool operator==(const Step&) const = default;
  };

  // The caller applies the target only when it changed.
  Step step(std::uint64_t estimate_bps, Clock::time_point now);

  // The stream's ceiling becomes the cap (never below the floor); a target above it comes down.
  void set_cap(std::uint32_t ceiling_bps);

  std::uint32_t cap() const { return cap_; }
  std::uint32_t target() const { return target_; }

 private:
  std::optional<Clock::time_point> last_raise_;
  std::uint32_t cap_ = kMaxCapBps;
  std::uint32_t target_ = kStartTargetBps;
};

// What a stream of this size and rate may use: fps × width × height × the quality's bits per
// pixel, within 500,000 … 40,000,000 bits per second.
std::uint32_t stream_ceiling(std::uint32_t fps, std::uint32_t width, std::uint32_t height,
                             encoder::VideoQuality quality);

// The current bitrate the bandwidth estimator starts from for a stream with this ceiling.
std::uint32_t estimator_start_bps(std::uint32_t ceiling_bps);

}  // namespace ovindra::session::host
