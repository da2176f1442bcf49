#pragma once
// The stack's state behind its public face, shared by the files that each serve one seam:
// negotiation.cpp (offers and answers), data_channels.cpp (SCTP and its channels),
// media_path.cpp (SRTP keying, the sender, video writes, bitrate hints) and stack.cpp (input,
// time, the stage list and the public methods).

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtc/dtls/transport.hpp"
#include "rtc/ice/agent.hpp"
#include "rtc/rtp/media_sender.hpp"
#include "rtc/sctp/association.hpp"
#include "rtc/sdp/answer.hpp"
#include "rtc/sdp/offer.hpp"
#include "rtc/stack.hpp"

namespace ovindra::rtc {

struct Stack::Impl {
  Impl(StackConfig configuration, Instant start);

  // negotiation.cpp
  std::optional<std::pair<SdpOffer, PendingOffer>> apply(SdpChange& change);
  Result<void> accept_answer(const PendingOffer& offer, const SdpAnswer& answer);
  // The answer's section for `mid` when that section receives what we send, else nothing.
  const sdp::AnswerSection* receiving_section(const Mid& mid) const;

  // data_channels.cpp
  // Opens our channels once the association is up and turns SCTP's events into ours.
  Result<void> pump_channels();
  Result<bool> write_channel(ChannelId id, bool binary, std::span<const std::uint8_t> data);

  // media_path.cpp
  // The video section that sends, and the formats its answer accepted.
  const sdp::OfferSection* sending_video() const;
  std::vector<CodecSpec> accepted_codecs(const sdp::OfferSection& video) const;
  Result<void> start_media();
  Result<void> drain_media();
  Result<void> write_video(const Mid& mid, std::uint8_t pt, WallTime wallclock, std::uint32_t rtp_time,
                           std::span<const std::uint8_t> annexb);

  // stack.cpp
  Result<void> handle_input(const Receive& input);
  Result<void> handle_timeout(Instant at);
  Result<void> close();
  // Moves what each layer produced to the next; the first failure is the result.
  Result<void> pump();
  // Moves DTLS's datagrams onto the ICE path; true when there were any.
  bool queue_dtls_datagrams();
  // For callers that cannot return a failure: poll_output() returns the first one kept.
  void keep_failure(Result<void> outcome);
  Instant next_timeout() const;
  void emit(Event event) { events.push_back(std::move(event)); }
  void emit_closed() {
    if (closed_reported) return;
    closed_reported = true;
    emit(EvClosed{});
  }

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
  std::optional<std::string> kept_failure;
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

// Keeps the first failure of a sequence of steps.
inline void keep_first(Result<void>& outcome, Result<void> step) {
  if (outcome && !step) outcome = std::move(step);
}

}  // namespace ovindra::rtc
