#include "session/host/bitrate_controller.hpp"

#include <algorithm>

namespace ovindra::session::host {

namespace {

using namespace std::chrono_literals;

constexpr double kU32Max = 4'294'967'295.0;

std::uint32_t whole_u32(double value) { return static_cast<std::uint32_t>(std::clamp(value, 0.0, kU32Max)); }

double bits_per_pixel(encoder::VideoQuality quality) {
  switch (quality) {
    case encoder::VideoQuality::Speed: return 0.045;
    case encoder::VideoQuality::Balanced: return 0.07;
    case encoder::VideoQuality::Quality:
    case encoder::VideoQuality::Auto: return 0.11;
  }
  return 0.11;
}

}  // namespace

BitrateController::Step BitrateController::step(std::uint64_t estimate_bps, Clock::time_point now) {
  const auto candidate =
      whole_u32(std::min(static_cast<double>(cap_), std::max<double>(kFloorBps, 0.85 * static_cast<double>(estimate_bps))));
  if (0.95 * target_ > candidate) {
    target_ = candidate;
    return {true, candidate};
  }
  // A last raise in the future counts as no time passed.
  const bool held = last_raise_ && (now < *last_raise_ || now - *last_raise_ < 1s);
  if (!held && (candidate > 1.1 * target_ || (candidate == cap_ && target_ < cap_))) {
    target_ = candidate;
    last_raise_ = now;
    return {true, candidate};
  }
  return {false, candidate};
}

void BitrateController::set_cap(std::uint32_t ceiling_bps) {
  cap_ = std::max(ceiling_bps, kFloorBps);
  target_ = std::min(target_, cap_);
}

std::uint32_t stream_ceiling(std::uint32_t fps, std::uint32_t width, std::uint32_t height,
                             encoder::VideoQuality quality) {
  const double bits = std::max<double>(fps, 1) * width * height * bits_per_pixel(quality);
  return std::clamp(whole_u32(bits), BitrateController::kFloorBps, BitrateController::kMaxCapBps);
}

std::uint32_t estimator_start_bps(std::uint32_t ceiling_bps) {
  return std::clamp<std::uint32_t>(ceiling_bps / 2, BitrateController::kFloorBps, 2'000'000);
}

}  // namespace ovindra::session::host
