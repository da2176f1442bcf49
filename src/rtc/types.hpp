#pragma once
// The stack's value types: addresses, candidates, the certificate, datagrams in and out, channel
// and media identifiers, and the events. The stack's own parts use these; callers see them
// through stack.hpp.

#include <chrono>
#include <compare>
#include <cstdint>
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

}  // namespace ovindra::rtc
