/*
 * Sends one H.264 stream over SRTP and reacts to the receiver's RTCP. Frames are cut into packets
 * that wait in the pacer; each transmit poll yields at most one datagram, taking a due sender
 * report first, then a paced packet, then a bandwidth probe. Sent media goes into a history that
 * serves both NACK retransmissions and probes. Feedback updates the estimator, which steers the
 * pacer, while results for the application queue up as events. The caller passes in the time and
 * is told when to call again.
 */
#include "rtc/rtp/media_sender.hpp"

#include <algorithm>
#include <cmath>

#include "rtc/rtcp/sender_report.hpp"
#include "rtc/rtp/h264_packetizer.hpp"

namespace ovindra::rtc::rtp {
namespace {

constexpr auto kReportInterval = std::chrono::seconds(1);
// Until an RTT is known, NACKs repeated within this time are taken as already answered.
constexpr auto kDefaultRetransmitInterval = std::chrono::milliseconds(20);
// The original sequence number at the front of each RTX payload.
constexpr std::size_t kRtxHeader = 2;
// Probes repeat the newest packets sent, cycling through this many.
constexpr std::uint16_t kProbeSources = 32;

// 6.18 fixed-point seconds, the low 24 bits; any clock will do, the receiver uses differences.
std::uint32_t abs_send_time(Instant now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Nanoseconds times 2^18 can exceed 64 bits, hence the 128-bit product. 1.5 s gives 393,216; the
  // masked value wraps every 64 s.
  const auto units = static_cast<unsigned __int128>(static_cast<std::uint64_t>(ns)) * (1u << 18) / 1'000'000'000u;
  return static_cast<std::uint32_t>(units & 0xFFFFFF);
}

}  // namespace

// The initializers read config_, srtp_ and header_size_, so these must be declared in the class
// before the members that use them. srtp must not be null.
MediaSender::MediaSender(SenderConfig config, std::unique_ptr<srtp::Context> srtp, Instant now)
    : config_(std::move(config)),
      srtp_(std::move(srtp)),
      header_size_(header_size(config_.extensions, std::min<std::size_t>(config_.mid.size(), 16))),
      estimator_(config_.initial_bps),
      pacer_(static_cast<double>(config_.initial_bps), header_size_ + srtp::rtp_overhead(srtp_->profile())),
      next_sequence_(config_.first_sequence),
      next_rtx_sequence_(config_.first_rtx_sequence),
      next_stats_(now + config_.stats_interval) {}

// The RTX header is set aside for first transmissions too, so that any packet can be resent later
// without exceeding the MTU.
std::size_t MediaSender::max_payload() const {
  return config_.mtu - srtp::rtp_overhead(srtp_->profile()) - header_size_ - kRtxHeader;
}

// Needs the anchor that the first written frame sets.
WallTime MediaSender::wall_at(Instant now) const {
  return clock_anchor_->second + std::chrono::duration_cast<WallTime::duration>(now - clock_anchor_->first);
}

Expected<void, std::string> MediaSender::write(std::uint8_t payload_type, WallTime wallclock, std::uint32_t rtp_time_90k,
                                               std::span<const std::uint8_t> annexb, Instant now) {
  // Refusing unmapped types here is what lets the lookup in retransmission_of succeed for every
  // packet in the history.
  if (!config_.rtx_payload_types.contains(payload_type)) {
    return unexpected("payload type " + std::to_string(payload_type) + " is not negotiated");
  }
  // Set once: later reports follow the monotonic clock from this point, whatever wall times later
  // frames carry.
  if (!clock_anchor_) clock_anchor_ = {now, wallclock};
  last_frame_ = {wallclock, rtp_time_90k};

  // Only the last packet of a frame carries the marker, and the packetizer does not announce which
  // is last. Each packet is therefore held back until the next one arrives; the one left over gets
  // the marker. A frame without NAL units queues nothing.
  std::optional<Packet> pending;
  packetize_h264(annexb, max_payload(), [&](std::span<const std::uint8_t> payload) {
    if (pending) pacer_.enqueue(std::move(*pending), bwe::Pacer::Kind::Media, now);
    pending = Packet{.payload_type = payload_type,
                     .marker = false,
                     .sequence = next_sequence_++,
                     .timestamp = rtp_time_90k,
                     .ssrc = config_.ssrc,
                     .payload = Bytes(payload.begin(), payload.end())};
  });
  if (pending) {
    pending->marker = true;
    pacer_.enqueue(std::move(*pending), bwe::Pacer::Kind::Media, now);
  }
  return {};
}

Expected<std::optional<std::vector<std::uint8_t>>, std::string> MediaSender::poll_transmit(Instant now) {
  if (next_report_ && now >= *next_report_) {
    next_report_ = now + kReportInterval;
    return std::optional(OVINDRA_TRY(sender_report(now)));
  }
  if (auto item = pacer_.pop(now)) return std::optional(OVINDRA_TRY(send_packet(std::move(*item), now)));
  // Probes repeat sent media, so there can be none before the first media packet.
  if (config_.bwe && last_media_sequence_) return poll_probe(now);
  return std::optional<std::vector<std::uint8_t>>();
}

Expected<std::optional<std::vector<std::uint8_t>>, std::string> MediaSender::poll_probe(Instant now) {
  // Clusters are collected even while queued media keeps them from starting.
  for (const auto& cluster : estimator_.poll_probes(now)) prober_.add(cluster);
  if (probe_may_send() && prober_.due(now)) {
    if (auto probe = probe_packet()) {
      return std::optional(OVINDRA_TRY(send_packet({.packet = std::move(*probe), .kind = bwe::Pacer::Kind::Retransmission}, now, true)));
    }
    // With nothing in the history to repeat, the probe is given up instead of staying due.
    prober_.abandon();
  }
  return std::optional<std::vector<std::uint8_t>>();
}

bool MediaSender::probe_may_send() const {
  // A probe starts once no media waits, so that it does not pile onto a key frame; once
  // started it keeps its rate beside the media, or it would not show that rate.
  return prober_.sending() || pacer_.empty();
}

std::optional<Packet> MediaSender::probe_packet() {
  // Steps back from the newest packet. The cast wraps: newest 5 with cursor 7 looks up 65534.
  const auto* original = history_.find(static_cast<std::uint16_t>(*last_media_sequence_ - probe_cursor_));
  if (original == nullptr) {
    // Reached past the oldest stored packet, so start over at the newest.
    probe_cursor_ = 0;
    original = history_.find(*last_media_sequence_);
  }
  probe_cursor_ = static_cast<std::uint16_t>((probe_cursor_ + 1) % kProbeSources);
  if (original == nullptr) return std::nullopt;
  return retransmission_of(*original);
}

Expected<std::vector<std::uint8_t>, std::string> MediaSender::send_packet(bwe::Pacer::Item item, Instant now, bool probe) {
  // Numbered when sent, not when queued, so media, retransmissions and probes share one sequence
  // in sending order.
  const auto transport_sequence = next_transport_sequence_++;
  Bytes datagram;
  write_packet(item.packet, config_.extensions,
               {.mid = config_.mid, .abs_send_time = abs_send_time(now), .transport_sequence = transport_sequence}, datagram,
               srtp::Context::kSpareCapacity);
  OVINDRA_TRY(srtp_->protect_rtp(datagram));
  std::optional<bwe::ProbeTag> tag;
  // Taken after encryption, so that the probe is charged the datagram's full size.
  if (probe) tag = prober_.on_sent(datagram.size(), now);
  // Id 0 means the extension is not in use; feedback could not refer to the packet then.
  if (config_.extensions.transport_sequence != 0) estimator_.on_sent(transport_sequence, now, datagram.size(), tag);
  bytes_sent_ += datagram.size();
  // Retransmissions and probes stay out of the report's counters, which describe the media SSRC,
  // and out of the history, which must hold originals only.
  if (item.kind == bwe::Pacer::Kind::Media) {
    // The first report follows the first packet, so that it has something to report.
    if (!next_report_) next_report_ = now;
    ++packets_sent_;
    payload_octets_sent_ += static_cast<std::uint32_t>(item.packet.payload.size());
    // Read before the packet is moved into the history.
    last_media_sequence_ = item.packet.sequence;
    history_.put(std::move(item.packet));
  }
  return datagram;
}

// Runs only after a media packet was sent, so the anchor and the last frame are set.
Expected<std::vector<std::uint8_t>, std::string> MediaSender::sender_report(Instant now) {
  const auto wall = wall_at(now);
  const auto since_frame = std::chrono::duration<double>(wall - last_frame_->first).count();
  // Extrapolates the last frame's RTP time to now at 90 kHz, so that it matches the NTP time in
  // the same report: 0.5 s after the frame adds 45,000. The cast wraps it to 32 bits.
  const auto rtp_time = static_cast<std::uint32_t>(last_frame_->second + static_cast<std::int64_t>(std::llround(since_frame * 90'000)));
  const std::uint32_t ssrcs[] = {config_.ssrc, config_.rtx_ssrc};
  auto report = rtcp::write_sender_report({.ssrc = config_.ssrc,
                                           .ntp = rtcp::ntp_from_wall(wall),
                                           .rtp_timestamp = rtp_time,
                                           .packet_count = packets_sent_,
                                           .octet_count = payload_octets_sent_},
                                          config_.cname, ssrcs);
  report.reserve(report.size() + srtp::Context::kSpareCapacity);
  OVINDRA_TRY(srtp_->protect_rtcp(report));
  bytes_sent_ += report.size();
  return report;
}

Expected<void, std::string> MediaSender::handle_rtcp(std::span<const std::uint8_t> datagram, Instant now) {
  // Decryption works in place, so it gets a copy.
  Bytes plain(datagram.begin(), datagram.end());
  OVINDRA_TRY(srtp_->unprotect_rtcp(plain));
  // Parsed completely before any message takes effect.
  const auto messages = OVINDRA_TRY(rtcp::parse_compound(plain));
  for (const auto& message : messages) on_message(message, now);
  return {};
}

void MediaSender::on_message(const rtcp::Message& message, Instant now) {
  if (const auto* report = std::get_if<rtcp::ReceiverReport>(&message)) {
    for (const auto& block : report->blocks) {
      // Blocks about the RTX SSRC are ignored.
      if (block.ssrc == config_.ssrc) on_report(block, now);
    }
  } else if (const auto* nack = std::get_if<rtcp::Nack>(&message)) {
    if (nack->media_ssrc == config_.ssrc) on_nack(*nack, now);
  } else if (const auto* pli = std::get_if<rtcp::PictureLossIndication>(&message)) {
    if (pli->media_ssrc == config_.ssrc) {
      ++plis_;
      events_.emplace_back(KeyframeRequest{KeyframeRequest::Pli});
    }
  } else if (const auto* fir = std::get_if<rtcp::FullIntraRequest>(&message)) {
    for (const auto& entry : fir->entries) {
      // RFC 5104 section 4.3.1.2: a repeated sequence number is the same request again.
      if (entry.ssrc != config_.ssrc || last_fir_sequence_ == entry.sequence) continue;
      last_fir_sequence_ = entry.sequence;
      ++firs_;
      events_.emplace_back(KeyframeRequest{KeyframeRequest::Fir});
    }
  } else if (const auto* remb = std::get_if<rtcp::Remb>(&message)) {
    // Passed on as an event only; it does not touch the estimator or the pacer.
    events_.emplace_back(EgressBitrateEstimate{EgressBitrateEstimate::Remb, static_cast<double>(remb->bitrate_bps)});
  } else if (const auto* feedback = std::get_if<rtcp::TransportFeedback>(&message)) {
    if (!config_.bwe) return;
    estimator_.on_feedback(*feedback, now);
    on_estimate_changed();
  }
}

void MediaSender::on_report(const rtcp::ReportBlock& block, Instant now) {
  // Stored even when the block allows no RTT; 64 becomes 0.25.
  loss_fraction_ = static_cast<float>(block.fraction_lost) / 256.0f;
  if (block.last_sr == 0 || !clock_anchor_) return;
  // RFC 3550 section 6.4.1: arrival - LSR - DLSR, in 1/65536 s.
  const std::uint32_t arrival = rtcp::ntp_from_wall(wall_at(now)).compact();
  // Unsigned arithmetic survives the wrap of the compact time. Arrival 200,000, last report
  // 100,000 and delay 67,232 leave 32,768, which is 0.5 s.
  const std::uint32_t rtt = arrival - block.last_sr - block.delay_since_last_sr;
  // The upper half of the range is a negative result, as rounding or clock drift can cause, so the
  // previous RTT is kept.
  if (rtt >= 0x80000000u) return;
  rtt_ = std::chrono::nanoseconds(static_cast<std::int64_t>(rtt) * 1'000'000'000 / 65536);
  estimator_.set_rtt(*rtt_);
}

void MediaSender::on_nack(const rtcp::Nack& nack, Instant now) {
  ++nacks_;
  // A resend needs about one RTT to show its effect, so a NACK repeated sooner is for the same
  // loss.
  const auto interval = rtt_.value_or(kDefaultRetransmitInterval);
  for (const auto sequence : nack.sequences) {
    const auto* original = history_.take_for_retransmission(sequence, now, interval);
    if (original != nullptr) pacer_.enqueue(retransmission_of(*original), bwe::Pacer::Kind::Retransmission, now);
  }
}

// Uses the RTX SSRC, payload type and sequence numbers, so resending leaves no trace in the media
// sequence. The timestamp and marker stay those of the original.
Packet MediaSender::retransmission_of(const Packet& original) {
  // RFC 4588 section 4: the original sequence number, then the original payload.
  Packet rtx{.payload_type = config_.rtx_payload_types.at(original.payload_type),
             .marker = original.marker,
             .sequence = next_rtx_sequence_++,
             .timestamp = original.timestamp,
             .ssrc = config_.rtx_ssrc,
             .payload = {}};
  rtx.payload.reserve(kRtxHeader + original.payload.size());
  rtx.payload.push_back(static_cast<std::uint8_t>(original.sequence >> 8));
  rtx.payload.push_back(static_cast<std::uint8_t>(original.sequence));
  rtx.payload.insert(rtx.payload.end(), original.payload.begin(), original.payload.end());
  return rtx;
}

void MediaSender::on_estimate_changed() {
  const double estimate = estimator_.estimate_bps();
  // The pacer gets every update, even one too small to be reported.
  pacer_.set_estimate(estimate, estimator_.probed_capacity_bps());
  // Compares whole bits per second, rounded up: a move from 1000.2 to 1000.9 raises no event.
  if (reported_estimate_ && std::ceil(*reported_estimate_) == std::ceil(estimate)) return;
  reported_estimate_ = estimate;
  events_.emplace_back(EgressBitrateEstimate{EgressBitrateEstimate::Twcc, estimate});
}

void MediaSender::handle_timeout(Instant now) {
  if (now < next_stats_) return;
  // Counted from now, so a late call yields one event and not a burst to catch up.
  next_stats_ = now + config_.stats_interval;
  events_.emplace_back(stats());
}

std::optional<MediaEvent> MediaSender::poll_event() {
  if (events_.empty()) return std::nullopt;
  auto event = std::move(events_.front());
  events_.pop_front();
  return event;
}

Instant MediaSender::next_timeout() const {
  Instant next = next_stats_;
  if (next_report_) next = std::min(next, *next_report_);
  if (const auto send = pacer_.next_send_time()) next = std::min(next, *send);
  // A probe that has to wait for the media queue is left out; its due time would wake the caller
  // to no effect.
  if (const auto probe = prober_.next_send_time(); probe && probe_may_send()) next = std::min(next, *probe);
  return next;
}

void MediaSender::set_desired_bitrate(std::uint64_t bps) {
  estimator_.set_desired_bitrate(bps);
  // The desired rate can alter the estimate, so pacer and application are updated without waiting
  // for feedback.
  if (config_.bwe) on_estimate_changed();
}

void MediaSender::set_current_bitrate(std::uint64_t bps) { estimator_.set_current_bitrate(bps); }

EgressStats MediaSender::stats() const {
  return {.nacks = nacks_,
          .plis = plis_,
          .firs = firs_,
          .rtt = rtt_,
          .loss_fraction = loss_fraction_,
          .bwe_bps = config_.bwe ? std::optional(estimator_.estimate_bps()) : std::nullopt,
          .bytes_sent = bytes_sent_};
}

}  // namespace ovindra::rtc::rtp
