#pragma once
// The supervisor's reconnect back-off: nominal delays of 1, 2, 4, 8, 16, 30, 30, … seconds, each
// spread by a factor uniform in [0.7, 1.3).

#include <chrono>
#include <functional>

namespace ovindra::server::connection {

class Backoff {
 public:
  // `random_unit` gives numbers uniform in [0, 1).
  explicit Backoff(std::function<double()> random_unit) : random_unit_(std::move(random_unit)) {}

  // The delay to use now; advances the back-off.
  std::chrono::nanoseconds next_delay();
  void reset() { current_ = kFirst; }

 private:
  static constexpr std::chrono::nanoseconds kFirst = std::chrono::seconds(1);
  static constexpr std::chrono::nanoseconds kLongest = std::chrono::seconds(30);

  std::function<double()> random_unit_;
  std::chrono::nanoseconds current_ = kFirst;
};

// The thread's generator, 52 random bits.
double thread_random_unit();

}  // namespace ovindra::server::connection
