// The latency the send path adds to a 150 KB key frame: from write() of the access unit to its
// last packet leaving, on the real clock, with the pacer's waits really waited (the caller's
// loop sleeps until next_timeout, as the host peer's timer does). Reported per estimate next to
// one frame interval at 60 fps.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "rtc/rtp/media_sender.hpp"
#include "support/bench_sender.hpp"

namespace {

using namespace ovindra::rtc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRepeats = 20;
constexpr double kFrameIntervalMs = 1000.0 / 60;

Bytes key_frame() {
  Bytes au = {0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x1F, 0xDA, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65};
  for (std::size_t k = 1; k < 150'000; ++k) au.push_back(static_cast<std::uint8_t>(k * 7 % 253 + 2));
  return au;
}

double write_to_last_packet_ms(std::uint64_t estimate_bps, const Bytes& frame) {
  auto sender = ovindra::bench::make_bench_sender(estimate_bps, Clock::now());
  const auto start = Clock::now();
  if (!sender.write(108, std::chrono::system_clock::now(), 0, frame, start)) std::abort();
  auto last = start;
  // The stats timer is a second away: the loop ends when only it is left.
  while (true) {
    const auto now = Clock::now();
    sender.handle_timeout(now);
    while (true) {
      auto datagram = sender.poll_transmit(now);
      if (!datagram) std::abort();
      if (!*datagram) break;
      if ((**datagram)[1] != 200) last = Clock::now();  // a media packet, not the sender report
    }
    const auto next = sender.next_timeout();
    if (next - start > 500ms) break;
    std::this_thread::sleep_until(next);
  }
  return std::chrono::duration<double, std::milli>(last - start).count();
}

}  // namespace

int main() {
  const auto frame = key_frame();
  std::printf("150 KB key frame, write() to last packet out; one frame interval at 60 fps = %.1f ms\n", kFrameIntervalMs);
  for (const std::uint64_t estimate : {3'000'000ULL, 10'000'000ULL, 20'000'000ULL, 30'000'000ULL, 50'000'000ULL}) {
    std::vector<double> samples;
    for (int i = 0; i < kRepeats; ++i) samples.push_back(write_to_last_packet_ms(estimate, frame));
    std::sort(samples.begin(), samples.end());
    const double pacing_ms = 150'000.0 * 8 / (2.5 * static_cast<double>(estimate)) * 1000;
    std::printf("estimate %5.1f Mbit/s: median %6.2f ms, worst %6.2f ms (pacing at 2.5 x estimate alone: %6.2f ms)%s\n",
                static_cast<double>(estimate) / 1e6, samples[samples.size() / 2], samples.back(), pacing_ms,
                pacing_ms <= kFrameIntervalMs ? "  <- the estimate allows one frame interval" : "");
  }
}
