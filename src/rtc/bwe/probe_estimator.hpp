#pragma once
// The rate a probe cluster reached the receiver at, from the feedback on its packets: the
// smaller of the rates it was sent and received at, and a little less than the received rate
// when the path could not keep up. A cluster that lost much or arrived spread far wider than
// it was sent says nothing.

#include <map>
#include <optional>

#include "rtc/bwe/probe.hpp"
#include "rtc/bwe/send_history.hpp"

namespace ovindra::rtc::bwe {

struct ProbeResult {
  int cluster = 0;
  double bps = 0;
};

class ProbeEstimator {
 public:
  // One packet's feedback; the cluster's result once its last packet is reported.
  std::optional<ProbeResult> on_result(const PacketResult& result);

 private:
  struct Cluster {
    int sent = 0;
    int received = 0;
    Instant first_sent{}, last_sent{};
    std::size_t sent_bytes = 0, last_sent_size = 0;
    std::int64_t first_arrival_us = 0, last_arrival_us = 0;
    std::size_t received_bytes = 0, first_arrival_size = 0;
  };
  std::optional<ProbeResult> evaluate(int id, const Cluster& cluster) const;

  std::map<int, Cluster> clusters_;
};

}  // namespace ovindra::rtc::bwe
