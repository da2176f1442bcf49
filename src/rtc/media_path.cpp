/*
 * Connects the negotiated video section to the RTP sender. start_media() takes the keys from the
 * finished DTLS handshake and builds the sender from the codecs and extensions the answer
 * accepted; write_video() then feeds it frames, and drain_media() moves its packets to the ICE
 * path and its events to the application. Writer and Bwe are thin handles onto the same shared
 * state. Bitrates set before the sender exists are remembered and applied when it starts.
 */
#include <algorithm>

#include "rtc/random.hpp"
#include "rtc/rtp/video_sdp.hpp"
#include "rtc/stack_impl.hpp"

namespace ovindra::rtc {

namespace {

// The answer lists formats as text, so payload type 96 is compared as "96".
bool accepts_format(const sdp::AnswerSection& answered, const CodecSpec& codec) {
  return std::find(answered.formats.begin(), answered.formats.end(), std::to_string(codec.pt)) != answered.formats.end();
}

}  // namespace

// Picks the first offered video section that the peer agreed to receive, so one video section is
// sent even if several were accepted.
const sdp::OfferSection* Stack::Impl::sending_video() const {
  for (const auto& section : sections) {
    if (section.kind == sdp::SectionKind::Video && receiving_section(section.mid)) return &section;
  }
  return nullptr;
}

// Keeps the order of the offer, and is empty when the peer does not receive this section.
std::vector<CodecSpec> Stack::Impl::accepted_codecs(const sdp::OfferSection& video) const {
  std::vector<CodecSpec> accepted;
  if (const auto* answered = receiving_section(video.mid)) {
    for (const auto& codec : video.video.codecs) {
      if (accepts_format(*answered, codec)) accepted.push_back(codec);
    }
  }
  return accepted;
}

Result<void> Stack::Impl::start_media() {
  const auto* video = sending_video();
  // Having no video to send, or no common codec, is a normal outcome: the connection goes on
  // without a sender, and media stays null.
  if (!video) return {};
  const auto codecs = accepted_codecs(*video);
  if (codecs.empty()) return {};
  auto keying = dtls->srtp_keying();
  if (!keying) {
    // A keying failure is recorded, not returned, so the connection can continue without media;
    // write_video() reports the reason later.
    media_failure = keying.error();
    return {};
  }
  // Both directions' keys arrive together, and the DTLS role tells the context which side's keys
  // are its own.
  auto context = srtp::Context::create(keying->first, keying->second,
                                       dtls->role() == dtls::Role::Server ? srtp::Side::Server : srtp::Side::Client);
  // Overwrites this copy of the keys before the result is tested, so it is cleared on failure as
  // well.
  std::fill(keying->second.begin(), keying->second.end(), std::uint8_t{0});
  if (!context) {
    media_failure = context.error();
    return unexpected(context.error());
  }
  // The cast keeps the low 16 bits of a random number, so both streams start at unpredictable
  // sequence numbers.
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
  // The application may have set these before the handshake finished, when there was no sender to
  // take them.
  if (desired_bps) media->set_desired_bitrate(*desired_bps);
  if (current_bps) media->set_current_bitrate(*current_bps);
  return {};
}

// Needs media to exist. The path is read once for the whole batch.
Result<void> Stack::Impl::drain_media() {
  const auto path = ice.data_path();
  while (true) {
    auto datagram = OVINDRA_TRY(media->poll_transmit(now));
    if (!datagram) break;
    // Without a path the sender is still emptied and the datagram is dropped, so old packets do
    // not pile up and burst out later.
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
  // The order decides which reason the caller sees: a recorded failure also leaves media null, and
  // would otherwise look like a handshake still under way.
  if (closed) return unexpected(std::string("the connection is closed"));
  if (media_failure) return unexpected("no secure media: " + *media_failure);
  if (!media || media->config().mid != mid) return unexpected(std::string("the connection is not secured yet"));
  OVINDRA_TRY(media->write(pt, wallclock, rtp_time, annexb, now));
  // Pumps at once, so the new frame's packets need not wait for the next input or timeout.
  return pump();
}

// Lists every offered codec with a flag for whether the answer took it, so a refused one still
// appears, marked false. An unknown mid or a section that is not video gives an empty list.
std::vector<MediaDesc> Stack::send_formats(const Mid& mid) const {
  const auto& sections = impl_->sections;
  const auto offered = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.mid == mid; });
  if (offered == sections.end() || offered->kind != sdp::SectionKind::Video) return {};
  const auto* answered = impl_->receiving_section(mid);
  std::vector<MediaDesc> formats;
  for (const auto& codec : offered->video.codecs) formats.push_back({codec.pt, answered && accepts_format(*answered, codec)});
  return formats;
}

// Null until the answer has accepted a codec for this section. That can be before the handshake
// ends, in which case write() returns an error for now.
Writer* Stack::writer(const Mid& mid) {
  const auto* video = impl_->sending_video();
  if (!video || video->mid != mid || impl_->accepted_codecs(*video).empty()) return nullptr;
  // One Writer is cached, and the returned pointer refers to it. Asking for another mid replaces
  // it, so earlier pointers must not be kept across such a call.
  if (!writer_ || writer_->mid_ != mid) writer_.emplace(Writer(*this, mid));
  return &*writer_;
}

Result<void> Writer::write(std::uint8_t pt, WallTime wallclock, std::uint32_t rtp_time_90k, std::span<const std::uint8_t> annexb) {
  return stack_->impl_->write_video(mid_, pt, wallclock, rtp_time_90k, annexb);
}

void Bwe::set_desired_bitrate(std::uint64_t bps) {
  auto& impl = *stack_->impl_;
  // Stored even when a sender exists, since start_media() reads this value whenever it builds one.
  impl.desired_bps = bps;
  if (impl.media) impl.media->set_desired_bitrate(bps);
}

void Bwe::set_current_bitrate(std::uint64_t bps) {
  auto& impl = *stack_->impl_;
  impl.current_bps = bps;
  if (impl.media) impl.media->set_current_bitrate(bps);
}

}  // namespace ovindra::rtc
