/*
 * Stages local changes to a connection, turns them into SDP offers and applies the peer's answer.
 * An SdpChange only collects requests; applying it moves them into the stack's sections, channels
 * and ICE state and, if the peer must hear of it, yields an offer text with a handle. That handle
 * comes back with the answer, which is checked in full against the newest offer before ICE, DTLS
 * or SCTP is touched. Sections are only appended here, so a section's mid is its index in decimal.
 */
#include <algorithm>

#include "rtc/random.hpp"
#include "rtc/stack_impl.hpp"

namespace ovindra::rtc {

std::string to_sdp_string(const SdpOffer& offer) { return offer.text(); }

PendingOffer::PendingOffer(std::shared_ptr<const sdp::OfferDescription> description) : description_(std::move(description)) {}
SdpAnswer::SdpAnswer(std::shared_ptr<const sdp::Answer> answer) : answer_(std::move(answer)) {}

Result<SdpAnswer> parse_answer(std::string_view text) {
  auto answer = OVINDRA_TRY(sdp::parse_answer_text(text));
  return SdpAnswer(std::make_shared<const sdp::Answer>(std::move(answer)));
}

Mid SdpChange::add_media_video_sendonly() {
  new_sections_.push_back("video");
  // Predicts the mid that applying the change will assign: with 1 section in the stack and 1
  // staged here, the result is "1". Another change that adds sections before this one is applied
  // would shift the index.
  return std::to_string(stack_->impl_->sections.size() + new_sections_.size() - 1);
}

ChannelId SdpChange::add_channel(ChannelConfig config) {
  // The id is taken from the stack's counter at once, so a change that is never applied leaves a
  // gap rather than a reused id.
  const ChannelId id{stack_->impl_->next_channel++};
  new_channels_.emplace_back(id, std::move(config));
  return id;
}

void SdpChange::ice_restart(bool keep_local_candidates) { restart_keep_candidates_ = keep_local_candidates; }

std::optional<std::pair<SdpOffer, PendingOffer>> SdpChange::apply() { return stack_->impl_->apply(*this); }

std::optional<std::pair<SdpOffer, PendingOffer>> Stack::Impl::apply(SdpChange& change) {
  if (closed) return std::nullopt;
  // A lambda rather than a stored bool, because it must also see the sections appended by the loop
  // below.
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
  // All channels share one application section, so only the first ones ever staged need a new
  // section and thus an offer.
  if (!change.new_channels_.empty() && !has_application()) {
    sections.push_back({sdp::SectionKind::Application, std::to_string(sections.size()), {}});
    changed = true;
  }
  for (auto& channel : change.new_channels_) to_open.push_back(std::move(channel));
  if (change.restart_keep_candidates_) {
    // Must run before the description is built, which reads the local credentials and candidates
    // from this object.
    ice.restart(ice::Credentials::generate(), *change.restart_keep_candidates_);
    changed = true;
  }
  // Emptied so that applying the same change twice does not add its sections again.
  change.new_sections_.clear();
  change.new_channels_.clear();
  change.restart_keep_candidates_.reset();
  // Channels that fit into an existing application section need no new SDP: they are already
  // queued, and pumping takes the place of an offer.
  if (!changed) {
    keep_failure(pump());
    return std::nullopt;
  }

  auto description = std::make_shared<sdp::OfferDescription>();
  description->session_id = session_id;
  description->version = version++;
  description->ice = ice.local_credentials();
  description->fingerprint = config.crypto->fingerprint();
  description->sections = sections;
  description->candidates = ice.local_candidates();
  // The stack and the returned handle share this one object; its address later tells whether an
  // answer belongs to the newest offer.
  latest_offer = description;
  SdpOffer offer(sdp::write_offer(*description));
  return std::pair{std::move(offer), PendingOffer(std::move(description))};
}

Result<void> Stack::Impl::accept_answer(const PendingOffer& offer, const SdpAnswer& answer_handle) {
  if (closed) return unexpected(std::string("the connection is closed"));
  // Compares addresses, not contents, so an older offer is refused even if its sections are
  // identical.
  if (&offer.description() != latest_offer.get()) return unexpected(std::string("a newer offer replaced the one this answer is for"));
  const auto& offered = offer.description().sections;
  const auto& received = answer_handle.answer();
  // Equal counts let the loop below index both lists with the same i.
  if (received.sections.size() != offered.size())
    return unexpected("the answer has " + std::to_string(received.sections.size()) + " media sections, the offer " +
                      std::to_string(offered.size()));
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const auto& section = received.sections[i];
    const char* media = offered[i].kind == sdp::SectionKind::Video ? "video" : "application";
    if (section.mid != offered[i].mid || section.media != media)
      return unexpected("media section " + std::to_string(i + 1) + " of the answer is not the offer's " + media + " section " + offered[i].mid);
    // Port 0 rejects a section. That is accepted for video, which then receives nothing, but not
    // for the data channels.
    if (offered[i].kind == sdp::SectionKind::Application && section.port == 0)
      return unexpected(std::string("the answer rejects the data channel section"));
    if (section.port != 0 && std::find(received.bundle.begin(), received.bundle.end(), section.mid) == received.bundle.end())
      return unexpected("the answer does not bundle media section " + section.mid);
  }
  // An active answerer opens the DTLS handshake as client, so this side becomes the server; any
  // other setup value makes this side the client.
  const auto role = received.setup == sdp::Setup::Active ? dtls::Role::Server : dtls::Role::Client;
  if (dtls && (dtls->role() != role || answer->fingerprint != received.fingerprint))
    return unexpected(std::string("the answer changes the DTLS role or fingerprint of the running connection"));

  ice.set_remote_credentials(received.ice);
  for (const auto& candidate : received.candidates) ice.add_remote_candidate(candidate);
  // Only the first accepted answer creates the transports; later ones keep those that run.
  if (!dtls) {
    dtls = OVINDRA_TRY(dtls::Transport::create(config.crypto->identity(), role, received.fingerprint));
    sctp = OVINDRA_TRY(sctp::Association::create(role == dtls::Role::Server, received.sctp_port, received.max_message_size));
    // Datagrams that came in before the role and fingerprint were known are replayed in order,
    // once the transport exists.
    auto early = std::move(early_dtls);
    for (const auto& datagram : early) OVINDRA_TRY(dtls->handle_datagram(datagram, now));
  }
  answer = answer_handle.shared();
  return pump();
}

// Directions are the answerer's view: "recvonly" and "sendrecv" mean the peer takes our media.
// Returns null before the first answer and for a rejected or unknown mid. The pointer refers into
// the stored answer, so it must not outlive that answer.
const sdp::AnswerSection* Stack::Impl::receiving_section(const Mid& mid) const {
  if (!answer) return nullptr;
  for (const auto& section : answer->sections) {
    if (section.mid == mid && section.port != 0 && (section.direction == "recvonly" || section.direction == "sendrecv"))
      return &section;
  }
  return nullptr;
}

}  // namespace ovindra::rtc
