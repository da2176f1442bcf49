#pragma once
// The sending side of the video section, without I/O: access units in, SRTP datagrams out at
// the pace the estimate allows, the viewer's RTCP in, events out. The stack feeds it once DTLS
// has keyed SRTP.
//
// Contract, as for the stack: after write, handle_rtcp or handle_timeout, take datagrams with
// poll_transmit(now) until it gives none and events with poll_event(); call handle_timeout no
// later than next_timeout().

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "rtc/bwe/estimator.hpp"
#include "rtc/bwe/pacer.hpp"
#include "rtc/bwe/prober.hpp"
#include "rtc/rtcp/packets.hpp"
#include "rtc/rtp/packet.hpp"
#include "rtc/rtp/packet_history.hpp"
#include "rtc/srtp/context.hpp"

namespace ovindra::rtc::rtp {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

struct SenderConfig {
  std::string mid;
  std::string cname;
  std::uint32_t ssrc = 0;
  std::uint32_t rtx_ssrc = 0;
  std::uint16_t first_sequence = 0;
  std::uint16_t first_rtx_sequence = 0;
  // Each payload type that may be written, with its retransmission payload type.
  std::map<std::uint8_t, std::uint8_t> rtx_payload_types;
  ExtensionIds extensions;
  bool bwe = true;
  std::uint64_t initial_bps = 3'000'000;
  std::chrono::milliseconds stats_interval{1000};
  // The largest datagram, SRTP tag included.
  std::size_t mtu = 1200;
};

struct KeyframeRequest {
  enum Kind { Pli, Fir } kind;
};
struct EgressBitrateEstimate {
  enum Kind { Twcc, Remb } kind;
  double bps = 0;
};
struct EgressStats {
  std::uint64_t nacks = 0;
  std::uint64_t plis = 0;
  std::uint64_t firs = 0;
  std::optional<std::chrono::nanoseconds> rtt;
  std::optional<float> loss_fraction;  // from the viewer's receiver reports
  std::optional<double> bwe_bps;
  std::uint64_t bytes_sent = 0;
};
using MediaEvent = std::variant<KeyframeRequest, EgressBitrateEstimate, EgressStats>;

class MediaSender {
 public:
  MediaSender(SenderConfig config, std::unique_ptr<srtp::Context> srtp, Instant now);

  // One Annex-B access unit; its RTP time on the 90 kHz clock, its capture time on the wall clock.
  Expected<void, std::string> write(std::uint8_t payload_type, WallTime wallclock, std::uint32_t rtp_time_90k,
                                    std::span<const std::uint8_t> annexb, Instant now);
  // An SRTCP compound packet from the viewer.
  Expected<void, std::string> handle_rtcp(std::span<const std::uint8_t> datagram, Instant now);
  void handle_timeout(Instant now);

  // The next datagram due at `now`, protected.
  Expected<std::optional<std::vector<std::uint8_t>>, std::string> poll_transmit(Instant now);
  std::optional<MediaEvent> poll_event();
  // May lie in the past: then it is due at once.
  Instant next_timeout() const;

  void set_desired_bitrate(std::uint64_t bps);
  void set_current_bitrate(std::uint64_t bps);
  EgressStats stats() const;
  const SenderConfig& config() const { return config_; }

 private:
  std::size_t max_payload() const;
  void on_message(const rtcp::Message& message, Instant now);
  void on_report(const rtcp::ReportBlock& block, Instant now);
  void on_nack(const rtcp::Nack& nack, Instant now);
  void on_estimate_changed();
  Expected<std::vector<std::uint8_t>, std::string> sender_report(Instant now);
  Expected<std::vector<std::uint8_t>, std::string> send_packet(bwe::Pacer::Item item, Instant now, bool probe = false);
  Packet retransmission_of(const Packet& original);
  // A probe packet: a recent media packet again, as RTX, so that probing carries data the
  // viewer can use (or drops as a duplicate) rather than padding of at most 255 bytes.
  std::optional<Packet> probe_packet();
  bool probe_may_send() const;
  // The next probe packet due at `now`, if any; starts the probes the estimate asks for.
  Expected<std::optional<std::vector<std::uint8_t>>, std::string> poll_probe(Instant now);
  WallTime wall_at(Instant now) const;

  SenderConfig config_;
  std::unique_ptr<srtp::Context> srtp_;
  std::size_t header_size_;
  bwe::Estimator estimator_;
  bwe::Pacer pacer_;
  bwe::Prober prober_;
  PacketHistory history_;
  std::deque<MediaEvent> events_;

  std::uint16_t next_sequence_;
  std::uint16_t next_rtx_sequence_;
  std::uint16_t next_transport_sequence_ = 1;
  std::optional<std::uint16_t> last_media_sequence_;
  std::uint16_t probe_cursor_ = 0;

  // Our NTP clock: the wall time of the first frame, advanced on the injected time.
  std::optional<std::pair<Instant, WallTime>> clock_anchor_;
  std::optional<std::pair<WallTime, std::uint32_t>> last_frame_;  // capture time, RTP time
  std::optional<Instant> next_report_;
  Instant next_stats_;

  std::uint32_t packets_sent_ = 0;
  std::uint32_t payload_octets_sent_ = 0;
  std::uint64_t bytes_sent_ = 0;
  std::uint64_t nacks_ = 0;
  std::uint64_t plis_ = 0;
  std::uint64_t firs_ = 0;
  std::optional<std::uint8_t> last_fir_sequence_;
  std::optional<std::chrono::nanoseconds> rtt_;
  std::optional<float> loss_fraction_;
  std::optional<double> reported_estimate_;
};

}  // namespace ovindra::rtc::rtp
