/*
 * Drives ICE, DTLS, SCTP and the media sender as one state machine with no I/O of its own.
 * Datagrams and timeouts go to the layer they concern, then pump() carries what each layer
 * produced to the next one and fills two shared queues, transmits and events. poll_output()
 * empties those queues one item at a time and pumps again when both are empty, so a caller has to
 * keep polling until it gets an Instant. Failures from methods that cannot return one are kept in
 * kept_failure and come out of poll_output() first.
 */
#include <algorithm>

#include "rtc/random.hpp"
#include "rtc/srtp/context.hpp"
#include "rtc/stack_impl.hpp"

namespace ovindra::rtc {

namespace {

namespace codec = stun::codec;

const std::vector<CodecSpec> kDefaultH264 = {
    {108, 109, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
    {102, 103, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f"},
};
// DTLS records that arrive before the answer wait for it, a few of them.
constexpr std::size_t kEarlyDtlsLimit = 16;

}  // namespace

std::string_view state_text(IceState state) {
  switch (state) {
    case IceState::New: return "new";
    case IceState::Checking: return "checking";
    case IceState::Connected: return "connected";
    case IceState::Completed: return "completed";
    case IceState::Disconnected: return "disconnected";
    case IceState::Failed: return "failed";
    case IceState::Closed: return "closed";
  }
  return "?";
}

// The shift clears the top bit of session_id, so the value also fits a signed 64-bit integer.
Stack::Impl::Impl(StackConfig configuration, Instant start)
    : config(std::move(configuration)),
      now(start),
      ice(ice::Credentials::generate(), random_u64(), start),
      session_id(random_u64() >> 1),
      next_stats(start + config.stats_interval) {
  // Well ahead of the handshake; a failure shows again when the media sender starts.
  (void)srtp::init_library();
  codecs = kDefaultH264;
  for (const auto& codec : config.extra_h264) {
    // Either payload type of an extra format clashing with either one already listed drops the
    // whole format: {103, 110} would lose to the default {102, 103}. Extras added earlier in the
    // loop count as well.
    const bool taken = std::any_of(codecs.begin(), codecs.end(), [&](const CodecSpec& c) {
      return c.pt == codec.pt || c.pt == codec.rtx_pt || c.rtx_pt == codec.pt || c.rtx_pt == codec.rtx_pt;
    });
    if (!taken) codecs.push_back(codec);
  }
}

Result<void> Stack::Impl::handle_input(const Receive& input) {
  if (closed) return {};
  // Time only moves forward here; an input stamped earlier than the last call is handled at the
  // later time.
  now = std::max(now, input.time);
  switch (classify(input.bytes).value_or(DatagramKind::Rtp)) {
    case DatagramKind::Stun: {
      const auto message = codec::parse_message(input.bytes);
      if (!message) return unexpected(std::string("malformed STUN message"));
      if (ice.accepts(*message)) ice.handle_stun(input, *message);
      break;
    }
    case DatagramKind::Dtls:
      if (!ice.knows_remote(input.source)) break;
      // Without a transport the record is copied, because input.bytes is only a view; once
      // kEarlyDtlsLimit records wait, further ones are dropped.
      if (dtls) OVINDRA_TRY(dtls->handle_datagram(input.bytes, now));
      else if (early_dtls.size() < kEarlyDtlsLimit) early_dtls.emplace_back(input.bytes.begin(), input.bytes.end());
      break;
    case DatagramKind::Rtcp:
      if (media && ice.knows_remote(input.source)) OVINDRA_TRY(media->handle_rtcp(input.bytes, now));
      break;
    case DatagramKind::Rtp:
      break;  // the viewer sends no media
  }
  return pump();
}

Result<void> Stack::Impl::handle_timeout(Instant at) {
  if (closed) return {};
  now = std::max(now, at);
  ice.handle_timeout(now);
  if (dtls) {
    auto retransmitted = dtls->handle_timeout(now);
    if (!retransmitted) {
      // The DTLS failure is the one returned, but what the layers already produced still has to be
      // moved on, so pump() runs and its own failure is left for poll_output().
      keep_failure(pump());
      return retransmitted;
    }
  }
  if (sctp && now >= next_sctp_tick) {
    sctp->handle_timeout(now);
    next_sctp_tick = now + sctp::UsrsctpInstance::kTickInterval;
  }
  if (media) media->handle_timeout(now);
  if (now >= next_stats) {
    EvPeerStats stats;
    stats.rtt = ice.rtt();
    if (media) {
      const auto egress = media->stats();
      // The ICE round trip wins; the media sender's figure only fills in when ICE has none.
      if (!stats.rtt) stats.rtt = egress.rtt;
      stats.egress_loss_fraction = egress.loss_fraction;
      stats.bwe_bps = egress.bwe_bps;
    }
    stats.bytes_tx = bytes_tx;
    if (const auto& path = ice.selected()) stats.selected_pair = std::pair{path->local, path->remote};
    emit(std::move(stats));
    next_stats += config.stats_interval;
    // Stepping by the interval keeps a steady rhythm, and a long gap skips the missed reports
    // instead of sending a burst. With a 1 s interval and a report due at 10 s, a call at 10.2 s
    // sets 11 s, while a call at 13.5 s sets 14.5 s.
    if (next_stats <= now) next_stats = now + config.stats_interval;
  }
  return pump();
}

// The stages, in order: ICE and DTLS out to the network, DTLS application data into SCTP, SCTP
// packets into DTLS, the media sender, and the events up.
Result<void> Stack::Impl::pump() {
  Result<void> outcome;
  // As DTLS client we speak first, so the handshake waits until ICE has a path to carry it.
  if (dtls && dtls->role() == dtls::Role::Client && !dtls->started() && ice.data_path()) outcome = dtls->start(now);
  if (dtls) {
    while (auto data = dtls->poll_application_data()) sctp->handle_packet(*data);
    // The handshake's last flight leaves before the association and the media sender start:
    // the peer waits for it, and poll_output hands it out before it pumps again.
    if (dtls->established() && !sctp_started && !closed && queue_dtls_datagrams()) return outcome;
    if (dtls->established() && !sctp_started && !closed) {
      // Set before connect() so that a failed attempt is not repeated by the next pump.
      sctp_started = true;
      keep_first(outcome, sctp->connect());
    }
    if (dtls->closed_by_peer()) emit_closed();
  }
  if (sctp) keep_first(outcome, pump_channels());
  if (dtls && dtls->established() && !media && !media_failure && !closed) keep_first(outcome, start_media());
  if (media) keep_first(outcome, drain_media());
  while (auto state = ice.poll_state()) emit(EvIceState{*state});
  // Needs both a selected ICE pair and a finished handshake, in whichever order they come, and is
  // reported once.
  if (!connected_reported && ice.selected() && dtls && dtls->established()) {
    connected_reported = true;
    emit(EvConnected{});
  }
  while (auto transmit = ice.poll_transmit()) transmits.push_back(std::move(*transmit));
  // Runs last so that records the earlier stages put into DTLS leave in this same pass.
  if (dtls) queue_dtls_datagrams();
  return outcome;
}

bool Stack::Impl::queue_dtls_datagrams() {
  // A handshake flight made before ICE has a path (the peer's ClientHello can come before
  // its answer does) waits for one; dropped, it would cost a retransmission timeout.
  const auto path = ice.data_path();
  // After the handshake there is no such wait: with no path, the loop below takes the datagrams
  // out and discards them, and still returns true.
  if (!path && !dtls->established()) return false;
  bool queued = false;
  while (auto datagram = dtls->poll_datagram()) {
    queued = true;
    if (path) transmits.push_back({path->local, path->remote, std::move(*datagram)});
  }
  return queued;
}

void Stack::Impl::keep_failure(Result<void> outcome) {
  if (!outcome && !kept_failure) kept_failure = std::move(outcome).error();
}

Instant Stack::Impl::next_timeout() const {
  if (closed) return Instant::max();
  Instant next = std::min(ice.next_timeout(), next_stats);
  if (dtls) next = std::min(next, dtls->next_timeout());
  // next_sctp_tick starts at Instant::min(), so the first tick is due at once; the clamp to now
  // keeps that from giving a time in the past.
  if (sctp) next = std::min(next, std::max(next_sctp_tick, now));
  if (media) next = std::min(next, media->next_timeout());
  return std::max(next, now);
}

// Shuts down from the top layer to the bottom, pumping after each step, because what a layer emits
// on closing still needs the layers below it. ICE goes last since it supplies the path, and its
// final states are moved to events by hand. A second call does nothing.
Result<void> Stack::Impl::close() {
  if (closed) return {};
  Result<void> outcome;
  if (sctp) {
    for (const auto& [stream, id] : channel_of_stream) sctp->close_channel(stream);
    outcome = pump();
    sctp->abort();
  }
  keep_first(outcome, pump());
  if (dtls) {
    dtls->close();
    keep_first(outcome, pump());
  }
  ice.close();
  while (auto state = ice.poll_state()) emit(EvIceState{*state});
  closed = true;
  return outcome;
}

Stack::Stack(StackConfig config, Instant now) : impl_(std::make_unique<Impl>(std::move(config), now)) {}
Stack::~Stack() = default;

bool Stack::add_local_candidate(Candidate candidate) {
  const bool added = impl_->ice.add_local_candidate(candidate);
  impl_->keep_failure(impl_->pump());
  return added;
}

void Stack::invalidate_local_candidate(const Candidate& candidate) {
  impl_->ice.invalidate_local_candidate(candidate);
  impl_->keep_failure(impl_->pump());
}

void Stack::add_remote_candidate(Candidate candidate) {
  impl_->ice.add_remote_candidate(candidate);
  impl_->keep_failure(impl_->pump());
}

std::string Stack::local_ice_ufrag() const { return impl_->ice.local_credentials().ufrag; }

Result<void> Stack::accept_answer(PendingOffer offer, const SdpAnswer& answer) { return impl_->accept_answer(offer, answer); }

Result<void> Stack::close() {
  channels_.clear();
  return impl_->close();
}

std::optional<DatagramKind> Stack::classify(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto first = bytes[0];
  // RFC 7983 section 7; RTCP packet types 192-223 follow the RTP/RTCP first byte (RFC 5761).
  if (first <= 3) return DatagramKind::Stun;
  if (first >= 20 && first <= 63) return DatagramKind::Dtls;
  if (first >= 128 && first <= 191) {
    // An RTP packet with the marker bit set and payload type 64 to 95 has a second byte of 192 to
    // 223 too and would be taken for RTCP, so negotiated video types must stay out of that range.
    if (bytes.size() >= 2 && bytes[1] >= 192 && bytes[1] <= 223) return DatagramKind::Rtcp;
    return DatagramKind::Rtp;
  }
  return std::nullopt;
}

bool Stack::accepts(const Receive& input) const {
  if (impl_->closed) return false;
  const auto kind = classify(input.bytes);
  if (!kind) return false;
  // STUN is judged by its content, since a check may come from an address ICE has not met yet;
  // other kinds need a known source.
  if (*kind == DatagramKind::Stun) {
    const auto message = codec::parse_message(input.bytes);
    return message && impl_->ice.accepts(*message);
  }
  return impl_->ice.knows_remote(input.source);
}

Result<void> Stack::handle_input(const Receive& input) {
  if (!classify(input.bytes)) return unexpected(std::string("not a STUN, DTLS, RTP or RTCP datagram"));
  return impl_->handle_input(input);
}

Result<void> Stack::handle_timeout(Instant now) { return impl_->handle_timeout(now); }

Result<Output> Stack::poll_output() {
  auto& impl = *impl_;
  // Taking the failure clears it, so the next call carries on with the queued output.
  if (impl.kept_failure) return unexpected(*std::exchange(impl.kept_failure, std::nullopt));
  // Pumping only when both queues are empty is what lets the last handshake flight leave before
  // SCTP and media start.
  if (impl.transmits.empty() && impl.events.empty()) OVINDRA_TRY(impl.pump());
  if (!impl.transmits.empty()) {
    auto transmit = std::move(impl.transmits.front());
    impl.transmits.pop_front();
    impl.bytes_tx += transmit.bytes.size();
    return Output{std::move(transmit)};
  }
  if (!impl.events.empty()) {
    auto event = std::move(impl.events.front());
    impl.events.pop_front();
    // The Channel handle appears or goes as its event is handed out, not when it was queued. This
    // has to come before the return, because open and closed point into event, which is moved
    // there.
    if (const auto* open = std::get_if<EvChannelOpen>(&event)) channels_.insert_or_assign(open->id, Channel(*this, open->id, open->label));
    if (const auto* closed = std::get_if<EvChannelClose>(&event)) channels_.erase(closed->id);
    return Output{std::move(event)};
  }
  return Output{impl.next_timeout()};
}

}  // namespace ovindra::rtc
