#include "rtc/stack.hpp"

#include <algorithm>
#include <deque>

#include "rtc/dtls/transport.hpp"
#include "rtc/ice/agent.hpp"
#include "rtc/random.hpp"
#include "rtc/rtp/media_sender.hpp"
#include "rtc/rtp/video_sdp.hpp"
#include "rtc/sctp/association.hpp"
#include "rtc/sdp/answer.hpp"
#include "rtc/sdp/offer.hpp"

namespace ovindra::rtc {

namespace {

using namespace std::chrono_literals;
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

std::string to_sdp_string(const SdpOffer& offer) { return offer.text(); }

PendingOffer::PendingOffer(std::shared_ptr<const sdp::OfferDescription> description) : description_(std::move(description)) {}
SdpAnswer::SdpAnswer(std::shared_ptr<const sdp::Answer> answer) : answer_(std::move(answer)) {}

Result<SdpAnswer> parse_answer(std::string_view text) {
  auto answer = OVINDRA_TRY(sdp::parse_answer_text(text));
  return SdpAnswer(std::make_shared<const sdp::Answer>(std::move(answer)));
}

struct Stack::Impl {
  Impl(StackConfig configuration, Instant start)
      : config(std::move(configuration)),
        now(start),
        ice(ice::Credentials::generate(), random_u64(), start),
        session_id(random_u64() >> 1),
        next_stats(start + config.stats_interval) {
    codecs = kDefaultH264;
    for (const auto& codec : config.extra_h264) {
      const bool taken = std::any_of(codecs.begin(), codecs.end(), [&](const CodecSpec& c) {
        return c.pt == codec.pt || c.pt == codec.rtx_pt || c.rtx_pt == codec.pt || c.rtx_pt == codec.rtx_pt;
      });
      if (!taken) codecs.push_back(codec);
    }
  }

  std::optional<std::pair<SdpOffer, PendingOffer>> apply(SdpChange& change);
  Result<void> accept_answer(const PendingOffer& offer, const SdpAnswer& answer);
  Result<void> handle_input(const Receive& input);
  Result<void> handle_timeout(Instant at);
  Result<bool> write_channel(ChannelId id, bool binary, std::span<const std::uint8_t> data);
  Result<void> close();
  Result<void> pump();
  // The video section that sends, and the formats its answer accepted.
  const sdp::OfferSection* sending_video() const;
  std::vector<CodecSpec> accepted_codecs(const sdp::OfferSection& video) const;
  Result<void> start_media();
  Result<void> drain_media();
  Result<void> write_video(const Mid& mid, std::uint8_t pt, WallTime wallclock, std::uint32_t rtp_time,
                           std::span<const std::uint8_t> annexb);
  void emit(Event event) { events.push_back(std::move(event)); }
  void emit_closed() {
    if (closed_reported) return;
    closed_reported = true;
    emit(EvClosed{});
  }
  Instant next_timeout() const;

  StackConfig config;
  Instant now;
  ice::Agent ice;
  std::vector<CodecSpec> codecs;

  std::uint64_t session_id;
  std::uint64_t version = 1;
  std::vector<sdp::OfferSection> sections;
  std::shared_ptr<const sdp::OfferDescription> latest_offer;
  std::shared_ptr<const sdp::Answer> answer;

  std::unique_ptr<dtls::Transport> dtls;
  std::deque<Bytes> early_dtls;
  std::unique_ptr<sctp::Association> sctp;
  bool sctp_started = false;
  Instant next_sctp_tick = Instant::min();

  std::uint32_t next_channel = 1;
  std::vector<std::pair<ChannelId, ChannelConfig>> to_open;  // ours, opened once SCTP is up
  std::map<std::uint16_t, ChannelId> channel_of_stream;

  std::deque<Transmit> transmits;
  std::deque<Event> events;
  bool connected_reported = false;
  bool closed_reported = false;
  bool closed = false;
  std::uint64_t bytes_tx = 0;
  Instant next_stats;

  // Starts once DTLS has keyed SRTP; the hints given before that wait for it.
  std::unique_ptr<rtp::MediaSender> media;
  std::optional<std::string> media_failure;
  std::optional<std::uint64_t> desired_bps;
  std::optional<std::uint64_t> current_bps;
};

// ---- offers and answers ----

Mid SdpChange::add_media_video_sendonly() {
  new_sections_.push_back("video");
  return std::to_string(stack_->impl_->sections.size() + new_sections_.size() - 1);
}

ChannelId SdpChange::add_channel(ChannelConfig config) {
  const ChannelId id{stack_->impl_->next_channel++};
  new_channels_.emplace_back(id, std::move(config));
  return id;
}

void SdpChange::ice_restart(bool keep_local_candidates) { restart_keep_candidates_ = keep_local_candidates; }

std::optional<std::pair<SdpOffer, PendingOffer>> SdpChange::apply() { return stack_->impl_->apply(*this); }

std::optional<std::pair<SdpOffer, PendingOffer>> Stack::Impl::apply(SdpChange& change) {
  if (closed) return std::nullopt;
  const auto has_application = [&] {
    return std::any_of(sections.begin(), sections.end(), [](const auto& s) { return s.kind == sdp::SectionKind::Application; });
  };
  for (const auto& kind : change.new_sections_) {
    sdp::OfferSection section{kind == "video" ? sdp::SectionKind::Video : sdp::SectionKind::Application,
                              std::to_string(sections.size()), {}};
    if (section.kind == sdp::SectionKind::Video) {
      section.video = {codecs, static_cast<std::uint32_t>(random_u64()), static_cast<std::uint32_t>(random_u64()), random_token(16)};
    }
    sections.push_back(std::move(section));
  }
  bool changed = !change.new_sections_.empty();
  if (!change.new_channels_.empty() && !has_application()) {
    sections.push_back({sdp::SectionKind::Application, std::to_string(sections.size()), {}});
    changed = true;
  }
  for (auto& channel : change.new_channels_) to_open.push_back(std::move(channel));
  if (change.restart_keep_candidates_) {
    ice.restart(ice::Credentials::generate(), *change.restart_keep_candidates_);
    changed = true;
  }
  change.new_sections_.clear();
  change.new_channels_.clear();
  change.restart_keep_candidates_.reset();
  if (!changed) {
    (void)pump();
    return std::nullopt;
  }

  auto description = std::make_shared<sdp::OfferDescription>();
  description->session_id = session_id;
  description->version = version++;
  description->ice = ice.local_credentials();
  description->fingerprint = config.crypto->fingerprint();
  description->sections = sections;
  description->candidates = ice.local_candidates();
  latest_offer = description;
  SdpOffer offer(sdp::write_offer(*description));
  return std::pair{std::move(offer), PendingOffer(std::move(description))};
}

Result<void> Stack::Impl::accept_answer(const PendingOffer& offer, const SdpAnswer& answer_handle) {
  if (closed) return unexpected(std::string("the connection is closed"));
  if (&offer.description() != latest_offer.get()) return unexpected(std::string("a newer offer replaced the one this answer is for"));
  const auto& offered = offer.description().sections;
  const auto& received = answer_handle.answer();
  if (received.sections.size() != offered.size())
    return unexpected("the answer has " + std::to_string(received.sections.size()) + " media sections, the offer " +
                      std::to_string(offered.size()));
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const auto& section = received.sections[i];
    const char* media = offered[i].kind == sdp::SectionKind::Video ? "video" : "application";
    if (section.mid != offered[i].mid || section.media != media)
      return unexpected("media section " + std::to_string(i + 1) + " of the answer is not the offer's " + media + " section " + offered[i].mid);
    if (offered[i].kind == sdp::SectionKind::Application && section.port == 0)
      return unexpected(std::string("the answer rejects the data channel section"));
    if (section.port != 0 && std::find(received.bundle.begin(), received.bundle.end(), section.mid) == received.bundle.end())
      return unexpected("the answer does not bundle media section " + section.mid);
  }
  const auto role = received.setup == sdp::Setup::Active ? dtls::Role::Server : dtls::Role::Client;
  if (dtls && (dtls->role() != role || answer->fingerprint != received.fingerprint))
    return unexpected(std::string("the answer changes the DTLS role or fingerprint of the running connection"));

  ice.set_remote_credentials(received.ice);
  for (const auto& candidate : received.candidates) ice.add_remote_candidate(candidate);
  if (!dtls) {
    dtls = OVINDRA_TRY(dtls::Transport::create(config.crypto->identity(), role, received.fingerprint));
    sctp = OVINDRA_TRY(sctp::Association::create(role == dtls::Role::Server, received.sctp_port, received.max_message_size));
    auto early = std::move(early_dtls);
    for (const auto& datagram : early) OVINDRA_TRY(dtls->handle_datagram(datagram, now));
  }
  answer = answer_handle.shared();
  return pump();
}

// ---- input and time ----

Result<void> Stack::Impl::handle_input(const Receive& input) {
  if (closed) return {};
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
      (void)pump();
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
      if (!stats.rtt) stats.rtt = egress.rtt;
      stats.egress_loss_fraction = egress.loss_fraction;
      stats.bwe_bps = egress.bwe_bps;
    }
    stats.bytes_tx = bytes_tx;
    if (const auto& path = ice.selected()) stats.selected_pair = std::pair{path->local, path->remote};
    emit(std::move(stats));
    next_stats += config.stats_interval;
    if (next_stats <= now) next_stats = now + config.stats_interval;
  }
  return pump();
}

// Moves what each layer produced to the next: ICE and DTLS out to the network, DTLS
// application data into SCTP, SCTP packets into DTLS, and the events up.
Result<void> Stack::Impl::pump() {
  Result<void> outcome;
  if (dtls && dtls->role() == dtls::Role::Client && !dtls->started() && ice.data_path()) outcome = dtls->start(now);
  if (dtls) {
    while (auto data = dtls->poll_application_data()) sctp->handle_packet(*data);
    if (dtls->established() && !sctp_started && !closed) {
      sctp_started = true;
      if (auto connected = sctp->connect(); !connected) outcome = connected;
    }
    if (dtls->closed_by_peer()) emit_closed();
  }
  if (sctp) {
    while (auto event = sctp->poll_event()) {
      if (std::holds_alternative<sctp::AssociationUp>(*event)) {
        for (auto& [id, config] : std::exchange(to_open, {})) {
          if (auto stream = sctp->open_channel(config)) channel_of_stream[*stream] = id;
          else outcome = unexpected(stream.error());
        }
      } else if (std::holds_alternative<sctp::AssociationLost>(*event)) {
        emit_closed();
      } else if (const auto* opened = std::get_if<sctp::ChannelOpened>(&*event)) {
        auto [it, fresh] = channel_of_stream.try_emplace(opened->stream, ChannelId{next_channel});
        if (fresh) ++next_channel;
        emit(EvChannelOpen{it->second, opened->label});
      } else if (auto* message = std::get_if<sctp::ChannelMessage>(&*event)) {
        emit(EvChannelData{channel_of_stream.at(message->stream), message->binary, std::move(message->data)});
      } else if (const auto* closed_channel = std::get_if<sctp::ChannelClosed>(&*event)) {
        const auto it = channel_of_stream.find(closed_channel->stream);
        if (it != channel_of_stream.end()) {
          emit(EvChannelClose{it->second});
          channel_of_stream.erase(it);
        }
      }
    }
    while (auto packet = sctp->poll_packet()) {
      if (dtls && dtls->established()) {
        if (auto sent = dtls->send(*packet); !sent) outcome = sent;
      }
    }
  }
  if (dtls && dtls->established() && !media && !media_failure && !closed) {
    if (auto started = start_media(); !started) outcome = started;
  }
  if (media) {
    if (auto drained = drain_media(); !drained) outcome = drained;
  }
  while (auto state = ice.poll_state()) emit(EvIceState{*state});
  if (!connected_reported && ice.selected() && dtls && dtls->established()) {
    connected_reported = true;
    emit(EvConnected{});
  }
  while (auto transmit = ice.poll_transmit()) transmits.push_back(std::move(*transmit));
  if (dtls) {
    // A handshake flight made before ICE has a path (the peer's ClientHello can come before
    // its answer does) waits for one; dropped, it would cost a retransmission timeout.
    const auto path = ice.data_path();
    if (path || dtls->established()) {
      while (auto datagram = dtls->poll_datagram()) {
        if (path) transmits.push_back({path->local, path->remote, std::move(*datagram)});
      }
    }
  }
  return outcome;
}

Instant Stack::Impl::next_timeout() const {
  if (closed) return Instant::max();
  Instant next = std::min(ice.next_timeout(), next_stats);
  if (dtls) next = std::min(next, dtls->next_timeout());
  if (sctp) next = std::min(next, std::max(next_sctp_tick, now));
  if (media) next = std::min(next, media->next_timeout());
  return std::max(next, now);
}

// ---- media ----

const sdp::OfferSection* Stack::Impl::sending_video() const {
  if (!answer) return nullptr;
  for (const auto& section : sections) {
    if (section.kind != sdp::SectionKind::Video) continue;
    for (const auto& answered : answer->sections) {
      if (answered.mid == section.mid && answered.port != 0 && (answered.direction == "recvonly" || answered.direction == "sendrecv"))
        return &section;
    }
  }
  return nullptr;
}

std::vector<CodecSpec> Stack::Impl::accepted_codecs(const sdp::OfferSection& video) const {
  std::vector<CodecSpec> accepted;
  for (const auto& answered : answer->sections) {
    if (answered.mid != video.mid) continue;
    for (const auto& codec : video.video.codecs) {
      if (std::find(answered.formats.begin(), answered.formats.end(), std::to_string(codec.pt)) != answered.formats.end())
        accepted.push_back(codec);
    }
  }
  return accepted;
}

Result<void> Stack::Impl::start_media() {
  const auto* video = sending_video();
  if (!video) return {};
  const auto codecs = accepted_codecs(*video);
  if (codecs.empty()) return {};
  auto keying = dtls->srtp_keying();
  if (!keying) {
    media_failure = keying.error();
    return {};
  }
  auto context = srtp::Context::create(keying->first, keying->second,
                                       dtls->role() == dtls::Role::Server ? srtp::Side::Server : srtp::Side::Client);
  std::fill(keying->second.begin(), keying->second.end(), std::uint8_t{0});
  if (!context) {
    media_failure = context.error();
    return unexpected(context.error());
  }
  rtp::SenderConfig media_config{.mid = video->mid,
                                 .cname = video->video.cname,
                                 .ssrc = video->video.ssrc,
                                 .rtx_ssrc = video->video.rtx_ssrc,
                                 .first_sequence = static_cast<std::uint16_t>(random_u64()),
                                 .first_rtx_sequence = static_cast<std::uint16_t>(random_u64()),
                                 .rtx_payload_types = {},
                                 .extensions = {},
                                 .bwe = config.bwe,
                                 .initial_bps = config.bwe_initial_bps,
                                 .stats_interval = config.stats_interval,
                                 .mtu = dtls::Transport::kMtu};
  for (const auto& codec : codecs) media_config.rtx_payload_types.emplace(codec.pt, codec.rtx_pt);
  for (const auto& answered : answer->sections) {
    if (answered.mid == video->mid) media_config.extensions = rtp::answered_extensions(answered.extmaps);
  }
  media = std::make_unique<rtp::MediaSender>(std::move(media_config), std::move(*context), now);
  if (desired_bps) media->set_desired_bitrate(*desired_bps);
  if (current_bps) media->set_current_bitrate(*current_bps);
  return {};
}

Result<void> Stack::Impl::drain_media() {
  const auto path = ice.data_path();
  while (true) {
    auto datagram = OVINDRA_TRY(media->poll_transmit(now));
    if (!datagram) break;
    if (path) transmits.push_back({path->local, path->remote, std::move(*datagram)});
  }
  const auto& mid = media->config().mid;
  while (auto event = media->poll_event()) {
    if (const auto* request = std::get_if<rtp::KeyframeRequest>(&*event)) {
      emit(EvKeyframeRequest{mid, request->kind == rtp::KeyframeRequest::Pli ? EvKeyframeRequest::Pli : EvKeyframeRequest::Fir});
    } else if (const auto* estimate = std::get_if<rtp::EgressBitrateEstimate>(&*event)) {
      emit(EvEgressBitrateEstimate{estimate->kind == rtp::EgressBitrateEstimate::Twcc ? EvEgressBitrateEstimate::Twcc : EvEgressBitrateEstimate::Remb,
                                   estimate->bps});
    } else if (const auto* egress = std::get_if<rtp::EgressStats>(&*event)) {
      emit(EvMediaEgressStats{mid, egress->nacks, egress->plis, egress->firs, egress->rtt});
    }
  }
  return {};
}

Result<void> Stack::Impl::write_video(const Mid& mid, std::uint8_t pt, WallTime wallclock, std::uint32_t rtp_time,
                                      std::span<const std::uint8_t> annexb) {
  if (closed) return unexpected(std::string("the connection is closed"));
  if (media_failure) return unexpected("no secure media: " + *media_failure);
  if (!media || media->config().mid != mid) return unexpected(std::string("the connection is not secured yet"));
  OVINDRA_TRY(media->write(pt, wallclock, rtp_time, annexb, now));
  return pump();
}

Result<bool> Stack::Impl::write_channel(ChannelId id, bool binary, std::span<const std::uint8_t> data) {
  if (closed || !sctp) return false;
  const auto it = std::find_if(channel_of_stream.begin(), channel_of_stream.end(), [&](const auto& entry) { return entry.second == id; });
  if (it == channel_of_stream.end()) return false;
  const auto taken = OVINDRA_TRY(sctp->send(it->first, binary, data));
  OVINDRA_TRY(pump());
  return taken;
}

Result<void> Stack::Impl::close() {
  if (closed) return {};
  Result<void> outcome;
  if (sctp) {
    for (const auto& [stream, id] : channel_of_stream) sctp->close_channel(stream);
    outcome = pump();
    sctp->abort();
  }
  if (auto flushed = pump(); !flushed) outcome = flushed;
  if (dtls) {
    dtls->close();
    if (auto flushed = pump(); !flushed) outcome = flushed;
  }
  ice.close();
  while (auto state = ice.poll_state()) emit(EvIceState{*state});
  closed = true;
  return outcome;
}

// ---- the public face ----

Stack::Stack(StackConfig config, Instant now) : impl_(std::make_unique<Impl>(std::move(config), now)) {}
Stack::~Stack() = default;

bool Stack::add_local_candidate(Candidate candidate) {
  const bool added = impl_->ice.add_local_candidate(candidate);
  (void)impl_->pump();
  return added;
}

void Stack::invalidate_local_candidate(const Candidate& candidate) {
  impl_->ice.invalidate_local_candidate(candidate);
  (void)impl_->pump();
}

void Stack::add_remote_candidate(Candidate candidate) {
  impl_->ice.add_remote_candidate(candidate);
  (void)impl_->pump();
}

std::string Stack::local_ice_ufrag() const { return impl_->ice.local_credentials().ufrag; }

Result<void> Stack::accept_answer(PendingOffer offer, const SdpAnswer& answer) { return impl_->accept_answer(offer, answer); }

std::vector<MediaDesc> Stack::send_formats(const Mid& mid) const {
  const auto& sections = impl_->sections;
  const auto offered = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.mid == mid; });
  if (offered == sections.end() || offered->kind != sdp::SectionKind::Video) return {};
  const sdp::AnswerSection* answered = nullptr;
  if (impl_->answer) {
    for (const auto& section : impl_->answer->sections) {
      if (section.mid == mid) answered = &section;
    }
  }
  const bool receives = answered && answered->port != 0 && (answered->direction == "recvonly" || answered->direction == "sendrecv");
  std::vector<MediaDesc> formats;
  for (const auto& codec : offered->video.codecs) {
    const bool accepted = receives && std::find(answered->formats.begin(), answered->formats.end(), std::to_string(codec.pt)) !=
                                          answered->formats.end();
    formats.push_back({codec.pt, accepted});
  }
  return formats;
}

Writer* Stack::writer(const Mid& mid) {
  const auto* video = impl_->sending_video();
  if (!video || video->mid != mid || impl_->accepted_codecs(*video).empty()) return nullptr;
  if (!writer_ || writer_->mid_ != mid) writer_.emplace(Writer(*this, mid));
  return &*writer_;
}

Result<void> Writer::write(std::uint8_t pt, WallTime wallclock, std::uint32_t rtp_time_90k, std::span<const std::uint8_t> annexb) {
  return stack_->impl_->write_video(mid_, pt, wallclock, rtp_time_90k, annexb);
}

void Bwe::set_desired_bitrate(std::uint64_t bps) {
  auto& impl = *stack_->impl_;
  impl.desired_bps = bps;
  if (impl.media) impl.media->set_desired_bitrate(bps);
}

void Bwe::set_current_bitrate(std::uint64_t bps) {
  auto& impl = *stack_->impl_;
  impl.current_bps = bps;
  if (impl.media) impl.media->set_current_bitrate(bps);
}

Channel* Stack::channel(ChannelId id) {
  const auto it = channels_.find(id);
  return it == channels_.end() ? nullptr : &it->second;
}

Result<bool> Channel::write(bool binary, std::span<const std::uint8_t> data) {
  return stack_->impl_->write_channel(id_, binary, data);
}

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
    if (bytes.size() >= 2 && bytes[1] >= 192 && bytes[1] <= 223) return DatagramKind::Rtcp;
    return DatagramKind::Rtp;
  }
  return std::nullopt;
}

bool Stack::accepts(const Receive& input) const {
  if (impl_->closed) return false;
  const auto kind = classify(input.bytes);
  if (!kind) return false;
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
    if (const auto* open = std::get_if<EvChannelOpen>(&event)) channels_.insert_or_assign(open->id, Channel(*this, open->id, open->label));
    if (const auto* closed = std::get_if<EvChannelClose>(&event)) channels_.erase(closed->id);
    return Output{std::move(event)};
  }
  return Output{impl.next_timeout()};
}

}  // namespace ovindra::rtc
