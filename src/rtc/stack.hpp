#pragma once
// The program's own WebRTC stack, without I/O: the caller hands it received datagrams and the
// current time, and drains poll_output() after every call until it returns the next timeout
// (an Instant). It never opens a socket and never reads the clock. It always makes the offer and
// is the controlling ICE agent.
//
// Contract: after each mutation (handle_input, handle_timeout, accept_answer, a channel or video
// write, a bitrate hint, close, candidate changes), call poll_output() until it yields an
// Instant; call handle_timeout() no later than that Instant.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/types.hpp"

namespace ovindra::rtc {

namespace sdp {
struct OfferDescription;
struct Answer;
}  // namespace sdp

class SdpOffer {
 public:
  explicit SdpOffer(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};
std::string to_sdp_string(const SdpOffer& offer);

// What an offer promised, kept until its answer arrives.
class PendingOffer {
 public:
  explicit PendingOffer(std::shared_ptr<const sdp::OfferDescription> description);
  const sdp::OfferDescription& description() const { return *description_; }

 private:
  std::shared_ptr<const sdp::OfferDescription> description_;
};

class SdpAnswer {
 public:
  explicit SdpAnswer(std::shared_ptr<const sdp::Answer> answer);
  const sdp::Answer& answer() const { return *answer_; }
  const std::shared_ptr<const sdp::Answer>& shared() const { return answer_; }

 private:
  std::shared_ptr<const sdp::Answer> answer_;
};
// A clear reason when the text is not a usable answer.
Result<SdpAnswer> parse_answer(std::string_view sdp);

class Stack;

// Collects changes for the next offer; apply() makes it.
class SdpChange {
 public:
  Mid add_media_video_sendonly();
  ChannelId add_channel(ChannelConfig config);
  // New ICE credentials; the local candidates are kept in the offer or dropped.
  void ice_restart(bool keep_local_candidates);
  // Nothing when there is nothing to offer.
  std::optional<std::pair<SdpOffer, PendingOffer>> apply();

 private:
  friend class Stack;
  explicit SdpChange(Stack& stack) : stack_(&stack) {}

  Stack* stack_;
  std::vector<std::string> new_sections_;  // "video" or "application"
  std::vector<std::pair<ChannelId, ChannelConfig>> new_channels_;
  std::optional<bool> restart_keep_candidates_;
};

class Channel {
 public:
  // true = taken; false = not open yet or the send buffer is full (write again later).
  Result<bool> write(bool binary, std::span<const std::uint8_t> data);
  const std::string& label() const { return label_; }

 private:
  friend class Stack;
  Channel(Stack& stack, ChannelId id, std::string label) : stack_(&stack), id_(id), label_(std::move(label)) {}

  Stack* stack_;
  ChannelId id_;
  std::string label_;
};

// Sends one video section's access units.
class Writer {
 public:
  // One Annex-B H.264 access unit in a negotiated payload type; its RTP time on the 90 kHz
  // clock and its capture time on the wall clock. Fails before the connection is secured.
  Result<void> write(std::uint8_t pt, WallTime wallclock, std::uint32_t rtp_time_90k, std::span<const std::uint8_t> annexb);

 private:
  friend class Stack;
  Writer(Stack& stack, Mid mid) : stack_(&stack), mid_(std::move(mid)) {}

  Stack* stack_;
  Mid mid_;
};

// The host's hints to the bandwidth estimator.
class Bwe {
 public:
  // What the host would like to send: the estimate goes no higher than twice it.
  void set_desired_bitrate(std::uint64_t bps);
  // What the encoder is asked for now.
  void set_current_bitrate(std::uint64_t bps);

 private:
  friend class Stack;
  explicit Bwe(Stack& stack) : stack_(&stack) {}

  Stack* stack_;
};

class Stack {
 public:
  Stack(StackConfig config, Instant now);
  ~Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // false for a duplicate.
  bool add_local_candidate(Candidate candidate);
  void invalidate_local_candidate(const Candidate& candidate);
  void add_remote_candidate(Candidate candidate);
  std::string local_ice_ufrag() const;

  SdpChange sdp_api() { return SdpChange(*this); }
  Result<void> accept_answer(PendingOffer offer, const SdpAnswer& answer);
  // The H.264 formats of that section's sending side in the stack's order; empty = no sending side.
  std::vector<MediaDesc> send_formats(const Mid& mid) const;
  // Nothing unless that section sends and its answer accepted a format.
  Writer* writer(const Mid& mid);
  // Nothing for an unknown or closed channel.
  Channel* channel(ChannelId id);
  Bwe& bwe() { return bwe_; }
  // Closes the channels, then the secure transport; ICE goes closed.
  Result<void> close();

  // RFC 7983 demultiplexing by the first byte.
  static std::optional<DatagramKind> classify(std::span<const std::uint8_t> bytes);
  bool accepts(const Receive& input) const;
  Result<void> handle_input(const Receive& input);
  Result<void> handle_timeout(Instant now);
  Result<Output> poll_output();

  struct Impl;

 private:
  friend class SdpChange;
  friend class Channel;
  friend class Writer;
  friend class Bwe;
  std::unique_ptr<Impl> impl_;
  std::map<ChannelId, Channel> channels_;
  std::optional<Writer> writer_;
  Bwe bwe_{*this};
};

}  // namespace ovindra::rtc
