#pragma once
// The program's own WebRTC stack, without I/O: the caller hands it received datagrams and the
// current time, and drains poll_output() after every call until it returns the next timeout
// (an Instant). It never opens a socket and never reads the clock. It always makes the offer and
// is the controlling ICE agent.
//
// Contract: after each mutation (handle_input, handle_timeout, accept_answer, a channel or video
// write, a bitrate hint, close, candidate changes), call poll_output() until it yields an
// Instant; call handle_timeout() no later than that Instant.

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "rtc/stun/address.hpp"

namespace ovindra::rtc {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
template <class T>
using Result = Expected<T, std::string>;
using Bytes = std::vector<std::uint8_t>;

enum class Protocol { Udp };
enum class CandidateKind { Host, PeerReflexive, ServerReflexive, Relayed };
enum class DatagramKind { Stun, Dtls, Rtp, Rtcp };
// RFC 8445 section 6.1.3 and the W3C RTCIceConnectionState words.
enum class IceState { New, Checking, Connected, Completed, Disconnected, Failed, Closed };

// "host", "prflx", "srflx", "relay"
std::string_view kind_text(CandidateKind kind);
std::string_view state_text(IceState state);

class Candidate {
 public:
  static Result<Candidate> host(SocketAddress addr, Protocol protocol);
  static Result<Candidate> server_reflexive(SocketAddress mapped, SocketAddress base, Protocol protocol);
  static Result<Candidate> relayed(SocketAddress relay, SocketAddress base, Protocol protocol);
  static Candidate peer_reflexive(SocketAddress addr, std::uint32_t priority);
  // "candidate:…" with or without a leading "a="; refuses what this stack cannot reach
  // (mDNS ".local" names, TCP, RTCP components) with the reason.
  static Result<Candidate> from_sdp_string(std::string_view attribute);
  // "candidate:…" without "a="; ends with " ufrag <u>" only for a candidate parsed with one.
  std::string to_sdp_string() const;

  SocketAddress addr() const { return addr_; }
  // The local socket a local candidate stands on (the related address of a remote one).
  SocketAddress base() const { return base_; }
  // Where this local candidate's packets leave from: the relay itself for a relayed one.
  SocketAddress send_from() const { return kind_ == CandidateKind::Relayed ? addr_ : base_; }
  CandidateKind kind() const { return kind_; }
  std::uint32_t priority() const { return priority_; }
  const std::string& foundation() const { return foundation_; }
  const std::optional<std::string>& ufrag() const { return ufrag_; }

  bool operator==(const Candidate&) const = default;

 private:
  Candidate() = default;
  static Candidate local(CandidateKind kind, SocketAddress addr, SocketAddress base);

  std::string foundation_;
  std::uint32_t priority_ = 0;
  SocketAddress addr_;
  SocketAddress base_;
  CandidateKind kind_ = CandidateKind::Host;
  std::optional<std::string> ufrag_;
};

// The certificate the DTLS handshakes present; one per peer or per process.
class CryptoProvider {
 public:
  // ECDSA P-256, self-signed, valid from a day before `now` for 30 days.
  static Result<std::shared_ptr<CryptoProvider>> create(WallTime now);
  ~CryptoProvider();
  // "sha-256 AB:CD:…", as a=fingerprint carries it.
  std::string fingerprint() const;

  struct Identity;
  const Identity& identity() const { return *identity_; }

 private:
  explicit CryptoProvider(std::unique_ptr<Identity> identity);
  std::unique_ptr<Identity> identity_;
};

struct CodecSpec {
  std::uint8_t pt = 0;
  std::uint8_t rtx_pt = 0;
  std::string fmtp;
  bool operator==(const CodecSpec&) const = default;
};

struct StackConfig {
  std::shared_ptr<CryptoProvider> crypto;
  bool bwe = true;
  std::uint64_t bwe_initial_bps = 3'000'000;
  std::chrono::milliseconds stats_interval{1000};
  // Added to the default H.264 set, which is kept; a payload type already present is not added again.
  std::vector<CodecSpec> extra_h264;
};

struct Receive {
  Instant time;
  Protocol proto = Protocol::Udp;
  SocketAddress source;
  SocketAddress destination;
  std::span<const std::uint8_t> bytes;
};
// `source` is a local socket's address or a relay address (the caller wraps those for TURN).
struct Transmit {
  SocketAddress source;
  SocketAddress destination;
  Bytes bytes;
};

struct ChannelId {
  std::uint32_t value = 0;
  auto operator<=>(const ChannelId&) const = default;
};
using Mid = std::string;

struct ChannelConfig {
  std::string label;
  bool ordered = true;
  bool reliable = true;
  bool negotiated = false;
  std::string protocol;
};

struct EvConnected {};
struct EvIceState {
  IceState state;
};
struct EvChannelOpen {
  ChannelId id;
  std::string label;
};
struct EvChannelData {
  ChannelId id;
  bool binary = false;
  Bytes data;
};
struct EvChannelClose {
  ChannelId id;
};
struct EvPeerStats {
  std::optional<std::chrono::nanoseconds> rtt;
  std::optional<float> egress_loss_fraction;
  std::optional<double> bwe_bps;
  std::uint64_t bytes_tx = 0;
  std::optional<std::pair<SocketAddress, SocketAddress>> selected_pair;  // local, remote
};
// The video section's sending side, once a stats interval.
struct EvMediaEgressStats {
  Mid mid;
  std::uint64_t nacks = 0;
  std::uint64_t plis = 0;
  std::uint64_t firs = 0;
  std::optional<std::chrono::nanoseconds> rtt;
};
// Twcc: our own estimate from transport-wide feedback, reported when it changes. Remb: what
// the viewer's REMB says, reported as it arrives and not used for the estimate.
struct EvEgressBitrateEstimate {
  enum Kind { Twcc, Remb } kind;
  double bps = 0;
};
struct EvKeyframeRequest {
  Mid mid;
  enum Kind { Pli, Fir } kind;
};
// The peer ended the connection: DTLS close_notify or an SCTP abort.
struct EvClosed {};
using Event = std::variant<EvConnected, EvIceState, EvChannelOpen, EvChannelData, EvChannelClose, EvPeerStats,
                           EvMediaEgressStats, EvEgressBitrateEstimate, EvKeyframeRequest, EvClosed>;
using Output = std::variant<Transmit, Instant, Event>;

struct MediaDesc {
  std::uint8_t pt = 0;
  bool accepted_by_answer = false;
};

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
