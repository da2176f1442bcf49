#pragma once
// A probe: a short burst at a chosen rate that shows whether the path delivers that much,
// so that the estimate need not climb a few percent a second to find out.

#include <chrono>

namespace ovindra::rtc::bwe {

using Instant = std::chrono::steady_clock::time_point;

struct ProbeCluster {
  int id = 0;
  double bps = 0;
};

// Marks a packet sent for a probe; `last` ends its cluster.
struct ProbeTag {
  int cluster = 0;
  bool last = false;
};

}  // namespace ovindra::rtc::bwe
