#pragma once
// The media sender the send-path benchmarks drive: H.264 with RTX, every header extension, the
// estimate on, fixed keys.

#include <chrono>
#include <cstdint>
#include <numeric>
#include <vector>

#include "rtc/rtp/media_sender.hpp"

namespace ovindra::bench {

// The DTLS exporter's output the keys come from.
inline std::vector<std::uint8_t> bench_keying_material() {
  std::vector<std::uint8_t> material(rtc::srtp::keying_material_length(rtc::srtp::Profile::AeadAes128Gcm));
  std::iota(material.begin(), material.end(), std::uint8_t{3});
  return material;
}

inline rtc::rtp::MediaSender make_bench_sender(std::uint64_t initial_bps, rtc::rtp::Instant now) {
  using namespace rtc;
  const rtp::SenderConfig config{.mid = "0",
                                 .cname = "bench",
                                 .ssrc = 1,
                                 .rtx_ssrc = 2,
                                 .first_sequence = 0,
                                 .first_rtx_sequence = 0,
                                 .rtx_payload_types = {{108, 109}},
                                 .extensions = {.mid = 1, .abs_send_time = 2, .transport_sequence = 3, .playout_delay = 4},
                                 .bwe = true,
                                 .initial_bps = initial_bps,
                                 .stats_interval = std::chrono::milliseconds(1000),
                                 .mtu = 1200};
  return rtp::MediaSender(config, std::move(*srtp::Context::create(srtp::Profile::AeadAes128Gcm, bench_keying_material(), srtp::Side::Server)),
                          now);
}

}  // namespace ovindra::bench
