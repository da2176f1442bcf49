/*
 * Supplies both ends of a media test and the path between them, without reading a clock: the
 * caller passes in each time. make_sender() and Viewer derive their SRTP contexts from the same
 * keying material, as server and client, so each can open what the other protects. The test asks
 * Link::deliver() when a datagram arrives, hands it to Viewer::receive() with that time, and feeds
 * the result of feedback() or a protected RTCP packet back to the sender.
 */
#pragma once
// The simulated other end: a seeded impairment queue (loss, delay, rate cap with a drop-tail
// buffer) and a viewer that decrypts what arrives and answers with RTCP, all in simulated time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "rtc/rtcp/packets.hpp"
#include "rtc/rtp/media_sender.hpp"
#include "rtc/srtp/context.hpp"
#include "rtc/stack.hpp"
#include "unit/rtc/rtp_reader.hpp"
#include "unit/rtc/twcc_writer.hpp"

namespace ovindra::rtc::test {

using Instant = std::chrono::steady_clock::time_point;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline constexpr std::uint32_t kSsrc = 0x11223344;
inline constexpr std::uint32_t kRtxSsrc = 0x55667788;
inline constexpr std::uint32_t kViewerSsrc = 1;

// Both sides have to use identical bytes, so the block is a fixed count up from 7 in the length
// the profile asks for.
inline Bytes keying_material() {
  Bytes material(srtp::keying_material_length(srtp::Profile::AeadAes128Gcm));
  std::iota(material.begin(), material.end(), std::uint8_t{7});
  return material;
}

// Sequence numbers start at 65530, so the seventh packet already wraps to 0 and even short streams
// cover the wrap. Media with payload type 108 is retransmitted as 109.
inline rtp::SenderConfig sender_config(std::uint64_t initial_bps = 3'000'000) {
  return {.mid = "0",
          .cname = "sim",
          .ssrc = kSsrc,
          .rtx_ssrc = kRtxSsrc,
          .first_sequence = 65530,
          .first_rtx_sequence = 100,
          .rtx_payload_types = {{108, 109}},
          .extensions = {.mid = 1, .abs_send_time = 2, .transport_sequence = 3, .playout_delay = 4},
          .bwe = true,
          .initial_bps = initial_bps,
          .stats_interval = 1000ms,
          .mtu = 1200};
}

inline std::unique_ptr<rtp::MediaSender> make_sender(Instant now, rtp::SenderConfig config = sender_config()) {
  return std::make_unique<rtp::MediaSender>(
      std::move(config), std::move(*srtp::Context::create(srtp::Profile::AeadAes128Gcm, keying_material(), srtp::Side::Server)), now);
}

// One access unit: optionally SPS and PPS, then one slice of `size` bytes.
inline Bytes access_unit(std::size_t size, bool key) {
  // These 17 bytes come first in a key unit. With the 4-byte start code, access_unit(20'000, true)
  // is 20,021 bytes long.
  const Bytes parameter_sets = {0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x1F, 0xDA, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  Bytes out = key ? parameter_sets : Bytes{};
  const Bytes start = {0, 0, 0, 1, static_cast<std::uint8_t>(key ? 0x65 : 0x41)};
  out.reserve(out.size() + start.size() + size);
  for (const auto b : start) out.push_back(b);
  // Starts at 1 because the NAL header already counts as the first byte of `size`. The filler runs
  // from 3 to 202 and never holds a zero, so no start code can appear inside the slice.
  for (std::size_t i = 1; i < size; ++i) out.push_back(static_cast<std::uint8_t>(i % 200 + 3));
  return out;
}

// Asks for packet pid and, for each set bit n of blp, for pid + n + 1: pid 5 with blp 0b101
// requests 5, 6 and 8. The media SSRC is written out as the bytes of kSsrc and has to change with
// it.
inline Bytes rtcp_nack(std::uint16_t pid, std::uint16_t blp) {
  return {0x81, 205, 0, 3, 0, 0, 0, kViewerSsrc, 0x11, 0x22, 0x33, 0x44,
          static_cast<std::uint8_t>(pid >> 8), static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(blp >> 8),
          static_cast<std::uint8_t>(blp)};
}
inline Bytes rtcp_pli(std::uint32_t media = kSsrc) {
  return {0x81, 206, 0, 2, 0, 0, 0, kViewerSsrc, static_cast<std::uint8_t>(media >> 24), static_cast<std::uint8_t>(media >> 16),
          static_cast<std::uint8_t>(media >> 8), static_cast<std::uint8_t>(media)};
}
// FIR names its target in the entry after the header, so the media SSRC field stays zero and the
// bytes of kSsrc follow it.
inline Bytes rtcp_fir(std::uint8_t sequence) {
  return {0x84, 206, 0, 4, 0, 0, 0, kViewerSsrc, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, sequence, 0, 0, 0};
}
// The length field of 7 means 8 words: the 24 bytes listed here plus lsr and dlsr, appended in
// big-endian order, make 32.
inline Bytes rtcp_receiver_report(std::uint8_t fraction_lost, std::uint32_t lsr, std::uint32_t dlsr) {
  Bytes out = {0x81, 201, 0, 7, 0, 0, 0, kViewerSsrc, 0x11, 0x22, 0x33, 0x44, fraction_lost, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0};
  for (const auto v : {lsr, dlsr}) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out;
}

struct Received {
  Instant at;
  ParsedPacket rtp;
  std::size_t size = 0;
};

// Client end of the SRTP session. It remembers arrival times by unwrapped transport sequence
// number until feedback() reports them.
class Viewer {
 public:
  Viewer() : srtp_(std::move(*srtp::Context::create(srtp::Profile::AeadAes128Gcm, keying_material(), srtp::Side::Client))) {}

  // RTCP datagrams are kept whole (decrypted); RTP packets are parsed.
  void receive(const Bytes& datagram, Instant at) {
    // Decryption works in place, so it gets a copy; the size recorded below is that of the
    // protected datagram as it crossed the link.
    Bytes plain = datagram;
    if (Stack::classify(plain) == DatagramKind::Rtcp) {
      if (srtp_->unprotect_rtcp(plain)) rtcp_.push_back(plain);
      return;
    }
    // Datagrams that fail authentication or parsing leave no trace, so to feedback() they look the
    // same as lost ones.
    if (!srtp_->unprotect_rtp(plain)) return;
    auto parsed = parse_packet(plain, sender_config().extensions);
    if (!parsed) return;
    if (parsed->transport_sequence) {
      const auto seq = *parsed->transport_sequence;
      arrivals_[unwrap(seq)] = at;
    }
    received_.push_back({at, std::move(*parsed), datagram.size()});
  }

  Bytes protect(Bytes rtcp) {
    EXPECT_TRUE(srtp_->protect_rtcp(rtcp));
    return rtcp;
  }

  // Transport-wide feedback for everything since the last one; none when nothing arrived.
  std::optional<Bytes> feedback(Instant epoch) {
    // The map is sorted, so its last key is the newest packet. If that was already covered by an
    // earlier report, there is nothing new to send.
    if (arrivals_.empty() || arrivals_.rbegin()->first < next_report_) return std::nullopt;
    const auto first = std::max(next_report_, arrivals_.begin()->first);
    std::vector<Arrival> list;
    // Walks every number in the range, not just the arrivals: with 10 and 12 received, 11 is
    // listed without a time, which marks it as lost.
    for (auto seq = first; seq <= arrivals_.rbegin()->first; ++seq) {
      const auto it = arrivals_.find(seq);
      list.push_back({static_cast<std::uint16_t>(seq),
                      it == arrivals_.end() ? std::nullopt
                                            : std::optional(std::chrono::duration_cast<std::chrono::microseconds>(it->second - epoch).count())});
    }
    // Later reports start after the newest number covered here, so a straggler from this range is
    // not reported again.
    next_report_ = arrivals_.rbegin()->first + 1;
    arrivals_.clear();
    return protect(write_transport_feedback(kViewerSsrc, kSsrc, feedback_count_++, list));
  }

  const std::vector<Received>& received() const { return received_; }
  const std::vector<Bytes>& rtcp() const { return rtcp_; }

 private:
  // Extends 16-bit numbers to 64 bits by the signed distance from the highest seen. After 65535,
  // number 1 gives a distance of 2 and becomes 65537; a late 65534 then gives -3 and becomes
  // 65534. This holds while packets are less than 32,768 numbers apart.
  std::int64_t unwrap(std::uint16_t seq) {
    if (!last_) {
      last_ = seq;
      return seq;
    }
    const auto delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - static_cast<std::uint16_t>(*last_)));
    const auto value = *last_ + delta;
    // Only moves forward, so a late packet does not pull the reference back.
    last_ = std::max(*last_, value);
    return value;
  }

  std::unique_ptr<srtp::Context> srtp_;
  std::vector<Received> received_;
  std::vector<Bytes> rtcp_;
  std::map<std::int64_t, Instant> arrivals_;
  std::int64_t next_report_ = 0;
  std::optional<std::int64_t> last_;
  // Wraps from 255 to 0, as its 8-bit field in the feedback packet does.
  std::uint8_t feedback_count_ = 0;
};

// A bottleneck: serialisation at `rate_bps`, then `delay`; random loss; a buffer of `buffer`.
class Link {
 public:
  explicit Link(std::uint32_t seed) : rng_(seed) {}
  double rate_bps = 1e9;
  std::chrono::nanoseconds delay = 20ms;
  double loss = 0;
  std::chrono::nanoseconds buffer = 150ms;

  // Returns the arrival time, or nothing for a dropped packet. At 1 Mbit/s, 1200 bytes take 9.6 ms
  // to send, so with a delay of 20 ms the first packet arrives after 29.6 ms and a second one sent
  // at the same moment after 39.2 ms.
  std::optional<Instant> deliver(Instant now, std::size_t size) {
    const auto start = std::max(now, free_at_);
    // A packet that would wait longer than `buffer` is dropped before it takes up any link time,
    // so a full queue can drain.
    if (start - now > buffer) return std::nullopt;
    free_at_ = start + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(size) * 8 / rate_bps * 1e9));
    // Random loss comes after serialisation: a lost packet has still used its share of the rate.
    if (std::uniform_real_distribution<double>(0, 1)(rng_) < loss) return std::nullopt;
    return free_at_ + delay;
  }

 private:
  std::mt19937 rng_;
  Instant free_at_{};
};

}  // namespace ovindra::rtc::test
