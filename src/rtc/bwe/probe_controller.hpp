#pragma once
// When to probe and how fast, after the published Google congestion control's probing: at the
// start two clusters at 3 and 6 times the initial estimate; while a probe arrives at 70 % or
// more of its rate, one more at twice what arrived; and while the estimate stays below what
// is wanted, one at twice the estimate every few seconds, so that capacity freed after a drop
// is found without the slow additive climb.

#include <optional>
#include <vector>

#include "rtc/bwe/probe.hpp"

namespace ovindra::rtc::bwe {

class ProbeController {
 public:
  static constexpr auto kPeriodicInterval = std::chrono::seconds(3);
  // A probe whose result has not come by then is taken as failed.
  static constexpr auto kResultTimeout = std::chrono::seconds(1);

  // The clusters to send from `now`. `wanted_bps`: below it the periodic probes go on;
  // `max_bps`: no probe is faster.
  std::vector<ProbeCluster> poll(double estimate_bps, double wanted_bps, double max_bps, Instant now);
  // The rate a cluster of ours arrived at.
  void on_result(int cluster, double bps, double max_bps);

 private:
  ProbeCluster next(double bps, double max_bps);

  int next_id_ = 1;
  bool started_ = false;
  std::optional<Instant> last_probe_;
  // The probe in flight whose success leads to the next one: its cluster and rate.
  std::optional<ProbeCluster> awaited_;
  std::vector<ProbeCluster> ready_;
};

}  // namespace ovindra::rtc::bwe
