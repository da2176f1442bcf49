/*
 * Builds the offering end of a WebRTC session and drives it through offer, answer, sending, ICE
 * restart and close. Creation and restart each leave a pending offer in the shared Impl, and
 * apply_answer consumes it, so offers and answers must alternate. A successful answer also fixes
 * the H.264 payload type that send_video_frame needs before it writes anything. Operations finish
 * through drain_output, whose events go back to the caller, except that close discards them and
 * early exits skip the drain.
 */
#include "webrtc/host/host_peer.hpp"

#include <algorithm>

#include "utils/logging/log.hpp"
#include "webrtc/host/asio_io.hpp"
#include "webrtc/host/peer_state.hpp"

namespace ovindra::webrtc::host {

namespace {

namespace logging = utils::logging;
using namespace std::chrono_literals;
constexpr std::string_view kLog = "ovindra_lib::webrtc::host";

const rtc::CodecSpec kVideoFormat{108, 109, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"};

// Strips blanks at both ends, including the "\r" that SDP's CRLF line ends leave behind once the
// text is split at "\n". Text of blanks alone gives an empty view. The result points into the
// argument, so it must not outlive that text.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// Hands each trimmed line to visit until visit returns false or the text runs out. Blank lines
// inside the text are visited as empty views, but a final "\n" adds no extra line: "a\nb\n" gives
// "a" and "b". Without a "\n", substr(0, npos) takes the whole rest.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (!visit(trim(text.substr(0, end)))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::string address_list(const std::vector<SocketAddress>& addresses) {
  std::string text = "[";
  // A size of 1 means that just the opening bracket is there, so the first address gets no
  // separator.
  for (const auto& address : addresses) text += (text.size() > 1 ? ", " : "") + address.to_string();
  return text + "]";
}

Result<PeerEvents> platform_error(const char* what, const std::string& reason) {
  return unexpected(base::AppError::platform(what + reason));
}

}  // namespace

// The path holds either a stream or the index of a local UDP socket, so anything that is not a
// stream is "udp".
const char* AllocationSlot::transport_name() const {
  if (const auto* stream = std::get_if<Stream>(&path)) return turn::transport_name((*stream)->transport());
  return "udp";
}

// The initialisers read the member io, because peer_io is already empty after the move; this
// relies on io being declared ahead of stack and stack_deadline. The deadline starts at the
// present, so the first one is due at once.
HostPeer::Impl::Impl(std::unique_ptr<PeerIo> peer_io, rtc::StackConfig config, bool relay_only_mode)
    : io(std::move(peer_io)), stack(std::move(config), io->now()), relay_only(relay_only_mode), stack_deadline(io->now()) {}

// The special members are defined here, where Impl is a complete type: unique_ptr<Impl> cannot
// delete or replace its object through the header's forward declaration.
HostPeer::HostPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HostPeer::HostPeer(HostPeer&&) noexcept = default;
HostPeer& HostPeer::operator=(HostPeer&&) noexcept = default;
HostPeer::~HostPeer() = default;

Result<Created> HostPeer::create(const boost::asio::any_io_executor& executor, const std::vector<std::string>& addresses,
                                 bool relay_only, std::uint64_t initial_estimate_bps) {
  std::vector<rtc::IpAddress> parsed;
  for (const auto& text : addresses) {
    if (auto address = rtc::IpAddress::parse(text)) parsed.push_back(*address);
  }
  // The two ends belong together: the senders go to the I/O object, and the inputs return to the
  // caller, who has to feed them to handle_network_input.
  auto [senders, inputs] = make_peer_inputs(executor);
  auto io = OVINDRA_TRY(AsioPeerIo::open(executor, parsed, std::move(senders)));
  return create_on(std::move(io), std::move(inputs), relay_only, initial_estimate_bps);
}

Result<Created> HostPeer::create_on(std::unique_ptr<PeerIo> io, PeerInputs inputs, bool relay_only,
                                    std::uint64_t initial_estimate_bps) {
  auto crypto = rtc::CryptoProvider::create(io->wall_now());
  if (!crypto) return unexpected(base::AppError::internal("WebRTC certificate: " + crypto.error()));
  rtc::StackConfig config{.crypto = std::move(*crypto),
                          .bwe = true,
                          .bwe_initial_bps = initial_estimate_bps,
                          .stats_interval = 1s,
                          .extra_h264 = {kVideoFormat}};
  auto impl = std::make_unique<Impl>(std::move(io), std::move(config), relay_only);
  // Host candidates go into the stack before the offer is made, so that its SDP already carries
  // them. One that cannot be built fails the whole creation here, while restart_ice skips it.
  if (!relay_only) {
    for (const auto& local : impl->io->local_addresses()) {
      auto candidate = rtc::Candidate::host(local, rtc::Protocol::Udp);
      if (!candidate) return unexpected(base::AppError::internal("ICE candidate " + local.to_string() + ": " + candidate.error()));
      impl->stack.add_local_candidate(std::move(*candidate));
    }
  }
  auto change = impl->stack.sdp_api();
  impl->video_mid = change.add_media_video_sendonly();
  change.add_channel({.label = "input", .ordered = true, .reliable = true, .negotiated = false, .protocol = ""});
  auto offered = change.apply();
  if (!offered) return unexpected(base::AppError::internal("WebRTC offer has no changes"));
  // accept_answer later needs this half of the result, so it is kept until the answer arrives; the
  // other half becomes the SDP text.
  impl->pending_offer.emplace(std::move(offered->second));
  auto offer = rtc::to_sdp_string(offered->first);
  impl->candidate_mid = offer_mid(offer);
  if (relay_only) logging::info(kLog, "relay-only mode: local addresses are not offered");
  else logging::info(kLog, "host candidates", {{"host", address_list(impl->io->local_addresses())}});
  HostPeer peer(std::move(impl));
  auto events = OVINDRA_TRY(peer.drain_output());
  return Created{std::move(peer), std::move(offer), std::move(inputs), std::move(events)};
}

// The answer is parsed before the pending offer is touched, so text that does not parse leaves the
// offer open for another attempt. Once past that check the offer is used up, even if the stack
// refuses the answer or no H.264 format was accepted; a new one then takes restart_ice.
Result<PeerEvents> HostPeer::apply_answer(std::string_view sdp) {
  auto& peer = *impl_;
  auto answer = rtc::parse_answer(sdp);
  if (!answer) return unexpected(base::AppError::validation(std::nullopt, "invalid answer from the viewer: " + answer.error()));
  if (!peer.pending_offer) return unexpected(base::AppError::internal("answer received twice"));
  auto offer = std::move(*peer.pending_offer);
  peer.pending_offer.reset();
  if (auto accepted = peer.stack.accept_answer(std::move(offer), *answer); !accepted)
    return platform_error("the viewer's answer was not accepted: ", accepted.error());
  const auto video_pt = peer.accepted_video_pt();
  // Set before the check below, so that after an answer without H.264 send_video_frame drops
  // frames instead of using an old payload type.
  peer.video_ready = video_pt.has_value();
  if (!video_pt) return unexpected(base::AppError::platform("the viewer cannot decode H.264 video"));
  peer.video_pt = *video_pt;
  for_each_line(sdp, [&](std::string_view line) {
    if (line.starts_with("a=candidate:")) {
      // substr(2) cuts "a=" and leaves "candidate:…" for the parser. A line that does not parse is
      // skipped without failing the answer.
      if (auto candidate = rtc::Candidate::from_sdp_string(line.substr(2))) peer.permit_remote_address(*candidate);
    }
    return true;
  });
  return drain_output();
}

// Takes the first format, in the stack's order, that the answer accepted; nullopt means that no
// video can be sent.
std::optional<std::uint8_t> HostPeer::Impl::accepted_video_pt() const {
  for (const auto& format : stack.send_formats(video_mid)) {
    if (format.accepted_by_answer) return format.pt;
  }
  return std::nullopt;
}

// Makes a new offer and then decides what to gather again. State tied to the old viewer candidates
// is cleared, so uses_relay is false until a new pair is selected. The first argument of
// gather_candidates asks for reflexive candidates, the second for relayed ones.
Result<Restarted> HostPeer::restart_ice(bool new_relays) {
  auto& peer = *impl_;
  if (new_relays) {
    peer.release_allocations();
    peer.allocations.clear();
  }
  auto change = peer.stack.sdp_api();
  change.ice_restart(!new_relays);
  auto offered = change.apply();
  if (!offered) return unexpected(base::AppError::internal("ICE restart produced no offer"));
  peer.pending_offer.emplace(std::move(offered->second));
  peer.interrupted = true;
  peer.remote_kinds.clear();
  peer.permitted_ips.clear();
  peer.selected_pair.reset();
  const bool credentials = peer.turn_credentials.has_value();
  const bool srflx_known = !peer.reflexive.empty();
  if (new_relays) {
    // Host and known reflexive candidates are added again in this branch alone, matching the false
    // passed to ice_restart above. In relay-only mode they stay out, so no local address is
    // revealed.
    if (!peer.relay_only) {
      for (const auto& local : peer.io->local_addresses()) {
        if (auto candidate = rtc::Candidate::host(local, rtc::Protocol::Udp)) peer.add_local_candidate(*candidate);
      }
      for (const auto& [base, mapped] : peer.reflexive) {
        if (auto candidate = rtc::Candidate::server_reflexive(mapped, base, rtc::Protocol::Udp)) peer.add_local_candidate(*candidate);
      }
    }
    peer.gather_candidates(false, true);
  } else if (peer.relay_only) {
    if (!credentials || peer.live_allocation()) peer.pending_events.emplace_back(peer_event::CandidatesDone{});
    else peer.gather_candidates(false, true);
  } else if (!credentials) {
    if (srflx_known) peer.pending_events.emplace_back(peer_event::CandidatesDone{});
    else peer.gather_candidates(true, false);
  } else if (peer.live_allocation()) {
    if (srflx_known) peer.pending_events.emplace_back(peer_event::CandidatesDone{});
    else peer.gather_candidates(true, false);
  } else {
    peer.gather_candidates(!srflx_known, true);
  }
  auto events = OVINDRA_TRY(drain_output());
  return Restarted{rtc::to_sdp_string(offered->first), std::move(events)};
}

Result<PeerEvents> HostPeer::send_video_frame(encoder::EncodedFrame frame) {
  auto& peer = *impl_;
  if (!peer.connected || !peer.video_ready) return PeerEvents{};
  auto* writer = peer.stack.writer(peer.video_mid);
  if (writer == nullptr) return PeerEvents{};
  // Converts microseconds to the 90 kHz RTP video clock: 1,000,000 becomes 90,000. A negative time
  // counts as 0, and the cast wraps at 32 bits, after about 13 hours, as RTP timestamps do.
  const auto rtp_time = static_cast<std::uint32_t>(std::max<std::int64_t>(frame.pts_us, 0) * 9 / 100);
  const auto now = peer.io->wall_now();
  // A capture time before 1970 is no capture time: such a latency cannot be represented.
  const auto latency = std::chrono::microseconds(std::max<std::int64_t>(frame.latency_us, 0));
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
  const auto captured = latency <= since_epoch ? now - latency : now;
  if (auto written = writer->write(peer.video_pt, captured, rtp_time, frame.data); !written)
    return platform_error("cannot send video: ", written.error());
  return drain_output();
}

Result<InputSent> HostPeer::send_input(std::span<const std::uint8_t> bytes) {
  auto& peer = *impl_;
  bool sent = false;
  // With no open channel the message is dropped and sent stays false, yet the output is still
  // drained. The false given to write marks the message as text, not binary.
  auto* channel = peer.input_channel ? peer.stack.channel(*peer.input_channel) : nullptr;
  if (channel != nullptr) {
    auto written = channel->write(false, bytes);
    if (!written) return unexpected(base::AppError::platform("cannot send on the input channel: " + written.error()));
    sent = *written;
  }
  auto events = OVINDRA_TRY(drain_output());
  return InputSent{sent, std::move(events)};
}

Result<PeerEvents> HostPeer::set_desired_bitrate(std::uint64_t desired_bps, std::uint64_t current_bps) {
  auto& bwe = impl_->stack.bwe();
  bwe.set_desired_bitrate(desired_bps);
  // The current rate is capped at the desired one: 5,000,000 with a desired 4,000,000 is passed on
  // as 4,000,000.
  bwe.set_current_bitrate(std::min(current_bps, desired_bps));
  return drain_output();
}

// A relay at either end counts. The remote end is looked up by address among the recorded
// candidate kinds, and an address without an entry is taken as not relayed.
bool HostPeer::uses_relay() const {
  const auto& peer = *impl_;
  if (!peer.selected_pair) return false;
  const auto& [local, remote] = *peer.selected_pair;
  if (peer.local_candidate_kind(local) == "relay") return true;
  const auto kind = peer.remote_kinds.find(remote);
  return kind != peer.remote_kinds.end() && kind->second == "relay";
}

void HostPeer::close() {
  auto& peer = *impl_;
  // A failed close is just logged, so the relays are released either way. Draining comes last to
  // let remaining output go out; its events and errors are dropped.
  if (auto closed = peer.stack.close(); !closed) logging::debug(kLog, "WebRTC close: " + closed.error());
  peer.release_allocations();
  (void)drain_output();
}

std::string offer_mid(std::string_view sdp) {
  std::optional<std::string> mid;
  for_each_line(sdp, [&](std::string_view line) {
    if (line.starts_with("a=mid:")) mid = std::string(line.substr(6));
    // Returning false once a value is found ends the scan, so later sections cannot replace the
    // first. "a=mid:video" gives "video".
    return !mid;
  });
  return mid.value_or("0");
}

}  // namespace ovindra::webrtc::host
