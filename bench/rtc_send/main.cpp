// The cost of the send path for one second of 1080p60 video at 20 Mbit/s: packetizing,
// protecting, pacing (on simulated time, so that only the work counts) and the accounting for
// the estimate. The reference is libsrtp2's bare srtp_protect of the same packets, in
// preallocated buffers, measured in the same run.

#include <srtp2/srtp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "rtc/rtp/media_sender.hpp"
#include "support/bench_sender.hpp"

namespace {

using namespace ovindra::rtc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFps = 60;
constexpr std::size_t kBitrate = 20'000'000;
constexpr std::size_t kKeyFrame = 150'000;
constexpr int kRounds = 15;

// One second: a key frame with SPS and PPS, then P frames that fill the bitrate.
std::vector<Bytes> one_second() {
  std::vector<Bytes> frames;
  const std::size_t p_size = (kBitrate / 8 - kKeyFrame) / (kFps - 1);
  for (int i = 0; i < kFps; ++i) {
    const bool key = i == 0;
    Bytes au = key ? Bytes{0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x1F, 0xDA, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80} : Bytes{};
    for (const auto b : {0, 0, 0, 1}) au.push_back(static_cast<std::uint8_t>(b));
    au.push_back(key ? 0x65 : 0x41);
    const std::size_t size = key ? kKeyFrame : p_size;
    for (std::size_t k = 1; k < size; ++k) au.push_back(static_cast<std::uint8_t>(k * 7 % 253 + 2));
    frames.push_back(std::move(au));
  }
  return frames;
}

struct Run {
  Clock::duration elapsed;
  std::vector<std::size_t> plain_sizes;  // each packet's size before protection
};

Run send_path(const std::vector<Bytes>& frames) {
  auto now = Clock::time_point{} + 100s;
  auto sender = ovindra::bench::make_bench_sender(30'000'000, now);
  std::uint32_t rtp_time = 0;
  const auto wall = std::chrono::system_clock::now();
  auto send_second = [&](std::vector<std::size_t>* plain_sizes) {
    for (const auto& frame : frames) {
      const auto frame_end = now + std::chrono::microseconds(1'000'000 / kFps);
      if (!sender.write(108, wall, rtp_time, frame, now)) std::abort();
      rtp_time += 90'000 / kFps;
      while (now < frame_end) {
        sender.handle_timeout(now);
        while (true) {
          auto datagram = sender.poll_transmit(now);
          if (!datagram) std::abort();
          if (!*datagram) break;
          if (plain_sizes) plain_sizes->push_back((*datagram)->size() - srtp::rtp_overhead(srtp::Profile::AeadAes128Gcm));
        }
        now = std::min(std::max(sender.next_timeout(), now + 1ns), frame_end);
      }
    }
  };
  // A call's first second fills the packet history and grows the heap; the steady cost is the
  // second one's, as the reference's packets are ready-made too.
  send_second(nullptr);
  Run run;
  const auto start = Clock::now();
  send_second(&run.plain_sizes);
  run.elapsed = Clock::now() - start;
  return run;
}

Clock::duration bare_protect(const std::vector<std::size_t>& sizes) {
  srtp_init();
  const auto material = ovindra::bench::bench_keying_material();
  // The server's key and salt, as libsrtp2 takes them: 16 bytes of key, then 12 of salt.
  Bytes key(28);
  std::copy(material.begin() + 16, material.begin() + 32, key.begin());
  std::copy(material.begin() + 44, material.begin() + 56, key.begin() + 16);
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
  srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  policy.ssrc.type = ssrc_any_outbound;
  policy.key = key.data();
  policy.window_size = 1024;
  srtp_t session = nullptr;
  if (srtp_create(&session, &policy) != srtp_err_status_ok) std::abort();
  // Ready-made packets: the reference does no packetizing and no copying.
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Bytes packet(sizes[i] + SRTP_MAX_TRAILER_LEN, 0x5A);
    packet[0] = 0x80;
    packet[1] = 108;
    packet[2] = static_cast<std::uint8_t>(i >> 8);
    packet[3] = static_cast<std::uint8_t>(i);
    packet[11] = 1;
    packets.push_back(std::move(packet));
  }
  const auto start = Clock::now();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    int length = static_cast<int>(sizes[i]);
    if (srtp_protect(session, packets[i].data(), &length) != srtp_err_status_ok) std::abort();
  }
  const auto elapsed = Clock::now() - start;
  srtp_dealloc(session);
  return elapsed;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  const auto frames = one_second();
  std::size_t bytes = 0;
  for (const auto& f : frames) bytes += f.size();
  std::vector<double> ours;
  std::vector<double> reference;
  std::size_t packets = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto run = send_path(frames);
    packets = run.plain_sizes.size();
    ours.push_back(ms(run.elapsed));
    reference.push_back(ms(bare_protect(run.plain_sizes)));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(reference.begin(), reference.end());
  const double our_median = ours[ours.size() / 2];
  const double reference_median = reference[reference.size() / 2];
  std::printf("one second of 1080p60 at 20 Mbit/s: %zu bytes of H.264 in %zu packets, %d rounds\n", bytes, packets, kRounds);
  std::printf("send path (packetize, protect, pace, account): median %.3f ms, best %.3f ms\n", our_median, ours.front());
  std::printf("libsrtp2 bare protect of the same packets:     median %.3f ms, best %.3f ms\n", reference_median, reference.front());
  std::printf("ratio send path / bare protect: %.2f (goal: within 2)\n", our_median / reference_median);
}
