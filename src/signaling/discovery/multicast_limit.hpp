#pragma once
// How often the responder multicasts a record (RFC 6762 section 6): at most once a second on an
// interface, so that a flood of queries cannot become a flood of answers. A record asked for
// again within that second is not lost: the copy that went out is in the cache of everyone
// listening, and a querier that missed it asks again. An answer to a probe must come quickly,
// so it only keeps 250 ms from the last copy; the prober sends its next probe 250 ms later.
// No I/O and no clock: the caller passes the time.

#include <chrono>
#include <optional>
#include <vector>

#include "signaling/discovery/dns_message.hpp"

namespace ovindra::signaling::discovery {

class MulticastLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::seconds(1);
  static constexpr Clock::duration kProbeInterval = std::chrono::milliseconds(250);

  // The part of `response`, the answer to a query that came in on `interface`, that may be
  // multicast there at `now`: its records less those multicast there within the interval.
  // Nothing when none of its answers is left. What it returns counts as multicast at `now`.
  std::optional<dns::Message> admit(int interface, dns::Message response, bool probe, Clock::time_point now);

  // Records multicast without asking (announcements) count as well.
  void multicast(int interface, const std::vector<dns::Record>& records, Clock::time_point now);

 private:
  struct Sent {
    int interface = 0;
    dns::Record record;
    Clock::time_point at;
  };

  std::vector<Sent>::iterator find(int interface, const dns::Record& record);
  void forget_expired(Clock::time_point now);

  std::vector<Sent> sent_;  // within the last interval
};

// A probe carries the records it proposes in its authority section (RFC 6762 section 8.2).
bool is_probe(const dns::Message& query);

}  // namespace ovindra::signaling::discovery
