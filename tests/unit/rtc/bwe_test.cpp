// The estimate in a simulated call: the sender's encoder follows the estimate, the path has
// a rate cap and loss, the viewer answers with transport-wide feedback every 50 ms.

#include <gtest/gtest.h>

#include <sstream>

#include "unit/rtc/sim.hpp"

namespace ovindra::rtc::test {
namespace {


const Instant kStart = Instant{} + 1000s;
const auto kWall = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
constexpr auto kFrameInterval = std::chrono::nanoseconds(16'666'667);

class Call {
 public:
  Call(std::uint64_t initial_bps, std::uint32_t seed)
      : forward(seed), sender_(make_sender(kStart, sender_config(initial_bps))), estimate_(static_cast<double>(initial_bps)) {}

  Link forward;

  void run_until(Instant end) {
    while (now_ < end) {
      if (now_ >= next_frame_) send_frame();
      sender_->handle_timeout(now_);
      while (true) {
        auto datagram = sender_->poll_transmit(now_);
        ASSERT_TRUE(datagram) << datagram.error();
        if (!*datagram) break;
        if (const auto arrival = forward.deliver(now_, (*datagram)->size())) to_viewer_.emplace(*arrival, std::move(**datagram));
      }
      while (auto event = sender_->poll_event()) {
        if (const auto* e = std::get_if<rtp::EgressBitrateEstimate>(&*event)) {
          estimate_ = e->bps;
          trace_.emplace_back(now_, e->bps);
        }
      }
      while (!to_viewer_.empty() && to_viewer_.begin()->first <= now_) {
        viewer_.receive(to_viewer_.begin()->second, to_viewer_.begin()->first);
        to_viewer_.erase(to_viewer_.begin());
      }
      if (now_ >= next_feedback_) {
        next_feedback_ += 50ms;
        if (auto feedback = viewer_.feedback(kStart)) to_sender_.emplace(now_ + 20ms, std::move(*feedback));
      }
      while (!to_sender_.empty() && to_sender_.begin()->first <= now_) {
        ASSERT_TRUE(sender_->handle_rtcp(to_sender_.begin()->second, now_));
        to_sender_.erase(to_sender_.begin());
      }
      auto next = std::min({next_frame_, next_feedback_, sender_->next_timeout(), end});
      if (!to_viewer_.empty()) next = std::min(next, to_viewer_.begin()->first);
      if (!to_sender_.empty()) next = std::min(next, to_sender_.begin()->first);
      now_ = std::max(next, now_ + 1us);
    }
  }

  double estimate() const { return estimate_; }
  void set_desired_bitrate(std::uint64_t bps) { sender_->set_desired_bitrate(bps); }
  // The lowest estimate reported between the two times.
  double lowest(Instant from, Instant to) const {
    double low = 1e12;
    for (const auto& [at, bps] : trace_) {
      if (at >= from && at <= to) low = std::min(low, bps);
    }
    return low;
  }
  std::string trace() const {
    std::ostringstream out;
    Instant shown{};
    for (const auto& [at, bps] : trace_) {
      if (at - shown < 500ms) continue;
      shown = at;
      out << std::chrono::duration<double>(at - kStart).count() << "s " << bps / 1e6 << "M; ";
    }
    return out.str();
  }

 private:
  void send_frame() {
    // The encoder aims below the estimate, as the host's bitrate control does.
    const auto bytes = static_cast<std::size_t>(std::min(0.85 * estimate_, 40e6) / 8 / 60);
    ASSERT_TRUE(sender_->write(108, kWall + (now_ - kStart), rtp_time_, access_unit(bytes, frames_ % 300 == 0), now_));
    ++frames_;
    rtp_time_ += 1500;
    next_frame_ += kFrameInterval;
  }

  Instant now_ = kStart;
  Instant next_frame_ = kStart;
  Instant next_feedback_ = kStart + 50ms;
  std::unique_ptr<rtp::MediaSender> sender_;
  Viewer viewer_;
  std::multimap<Instant, Bytes> to_viewer_;
  std::multimap<Instant, Bytes> to_sender_;
  double estimate_;
  std::vector<std::pair<Instant, double>> trace_;
  std::uint32_t rtp_time_ = 0;
  std::uint64_t frames_ = 0;
};

TEST(RtcMediaBwe, FollowsARateCapDownWithinFiveSecondsAndRisesAfterItLifts) {
  Call call(10'000'000, 1);
  call.forward.rate_bps = 20e6;
  call.run_until(kStart + 8s);
  EXPECT_GT(call.estimate(), 10e6) << call.trace();
  EXPECT_LT(call.estimate(), 24e6) << call.trace();

  call.forward.rate_bps = 3e6;
  call.run_until(kStart + 13s);
  EXPECT_LT(call.lowest(kStart + 8s, kStart + 13s), 3e6) << call.trace();
  call.run_until(kStart + 18s);
  EXPECT_LT(call.estimate(), 3.3e6) << call.trace();
  EXPECT_GT(call.lowest(kStart + 13s, kStart + 18s), 1e6) << call.trace();

  // Near the capacity seen at the last over-use the rise is additive, then multiplicative.
  const double capped = call.estimate();
  call.forward.rate_bps = 20e6;
  call.run_until(kStart + 28s);
  EXPECT_GT(call.estimate(), 1.1 * capped) << call.trace();
  call.run_until(kStart + 38s);
  EXPECT_GT(call.estimate(), 1.25 * capped) << call.trace();
}

TEST(RtcMediaBwe, HoldsUnderLightRandomLossAndBacksOffUnderHeavyLoss) {
  struct Case {
    double loss;
    bool backs_off;
  };
  for (const auto& c : {Case{0.02, false}, Case{0.2, true}}) {
    SCOPED_TRACE(c.loss);
    Call call(5'000'000, 7);
    call.forward.rate_bps = 50e6;
    call.forward.loss = c.loss;
    call.run_until(kStart + 6s);
    if (c.backs_off) {
      EXPECT_LT(call.estimate(), 2.5e6) << call.trace();
    } else {
      EXPECT_GE(call.estimate(), 5e6) << call.trace();
    }
  }
}

TEST(RtcMediaBwe, ProbesFindTheCapacityOfAPathWithinASecond) {
  // From the usual initial 3 Mbit/s, the path's rate or the desired bitrate, whichever is lower.
  struct Case {
    double link_bps;
    std::optional<std::uint64_t> desired_bps;
    double low, high;
  };
  for (const auto& c : {Case{20e6, std::nullopt, 12e6, 24e6}, Case{100e6, std::nullopt, 40e6, 200e6}, Case{100e6, 8'000'000, 7e6, 16e6 + 1}}) {
    SCOPED_TRACE(c.link_bps);
    Call call(3'000'000, 11);
    call.forward.rate_bps = c.link_bps;
    if (c.desired_bps) call.set_desired_bitrate(*c.desired_bps);
    call.run_until(kStart + 1s);
    EXPECT_GT(call.estimate(), c.low) << call.trace();
    EXPECT_LT(call.estimate(), c.high) << call.trace();
  }
}

TEST(RtcMediaBwe, FindsCapacityFreedAfterACapLiftsWithinAFewSeconds) {
  Call call(10'000'000, 5);
  call.forward.rate_bps = 3e6;
  call.run_until(kStart + 10s);
  const double capped = call.estimate();
  ASSERT_LT(capped, 3.3e6) << call.trace();
  // Additive increase alone would take about 20 s to gain 30 %.
  call.forward.rate_bps = 20e6;
  call.run_until(kStart + 15s);
  EXPECT_GT(call.estimate(), 2 * capped) << call.trace();
}

}  // namespace
}  // namespace ovindra::rtc::test
