/*
 * Decides which probe clusters to send. poll hands out what is ready and awaits the last cluster
 * of the batch; on_result may queue a faster one, which leaves with the next poll.
 */
#include "rtc/bwe/probe_controller.hpp"

#include <algorithm>
#include <utility>

namespace ovindra::rtc::bwe {
namespace {
constexpr double kFirstScale = 3.0;
constexpr double kSecondScale = 6.0;
constexpr double kFurtherScale = 2.0;
constexpr double kFurtherThreshold = 0.7;
// Near the top a probe would show little.
constexpr double kCloseToMax = 0.95;
}  // namespace

ProbeCluster ProbeController::next(double bps, double max_bps) { return {next_id_++, std::min(bps, max_bps)}; }

std::vector<ProbeCluster> ProbeController::poll(double estimate_bps, double wanted_bps, double max_bps, Instant now) {
  if (awaited_ && last_probe_ && now - *last_probe_ > kResultTimeout) awaited_.reset();
  if (!started_) {
    started_ = true;
    for (const double scale : {kFirstScale, kSecondScale}) {
      // An estimate of 80 Mbit/s under a 200 Mbit/s limit has its first probe cut to 200, so the
      // second is skipped as a repeat.
      if (estimate_bps < kCloseToMax * max_bps && (ready_.empty() || ready_.back().bps < max_bps)) {
        ready_.push_back(next(scale * estimate_bps, max_bps));
      }
    }
  } else if (ready_.empty() && !awaited_ && (!last_probe_ || now - *last_probe_ >= kPeriodicInterval) &&
             estimate_bps < kCloseToMax * std::min(wanted_bps, max_bps)) {
    ready_.push_back(next(kFurtherScale * estimate_bps, max_bps));
  }
  if (ready_.empty()) return {};
  last_probe_ = now;
  // Only the fastest of the batch can lead to a further probe; results of the others are ignored.
  awaited_ = ready_.back();
  return std::exchange(ready_, {});
}

void ProbeController::on_result(int cluster, double bps, double max_bps) {
  if (!awaited_ || cluster != awaited_->id) return;
  const double target = awaited_->bps;
  awaited_.reset();
  // A 1.8 Mbit/s probe arriving at 1.5 passes its 1.26 mark and queues one at 3 Mbit/s.
  if (bps >= kFurtherThreshold * target && bps < kCloseToMax * max_bps) ready_.push_back(next(kFurtherScale * bps, max_bps));
}

}  // namespace ovindra::rtc::bwe
