#include "server/connection/backoff.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace ovindra::server::connection {

std::chrono::nanoseconds Backoff::next_delay() {
  const auto delay = current_;
  current_ = std::min(2 * current_, kLongest);
  const double factor = 0.7 + 0.6 * random_unit_();
  return std::chrono::nanoseconds(std::llround(static_cast<double>(delay.count()) * factor));
}

double thread_random_unit() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // libstdc++ can round up to 1.0, which the range excludes.
  return std::min(std::generate_canonical<double, 52>(generator), std::nextafter(1.0, 0.0));
}

}  // namespace ovindra::server::connection
