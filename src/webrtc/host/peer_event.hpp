#pragma once
// What the host peer reports to the host session. Every operation of the peer that can change
// the connection returns a batch of these, in the order they happened.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ovindra::webrtc::host {

namespace peer_event {
// ICE and DTLS are done; reported once.
struct Connected {
  bool operator==(const Connected&) const = default;
};
// ICE lost the path; the session's deadlines decide what follows.
struct Interrupted {
  bool operator==(const Interrupted&) const = default;
};
// ICE is connected again after an interruption or an ICE restart.
struct Reconnected {
  bool operator==(const Reconnected&) const = default;
};
// The viewer asked for a key frame (PLI or FIR).
struct KeyframeRequest {
  bool operator==(const KeyframeRequest&) const = default;
};
// The transport-wide sending estimate changed.
struct BitrateEstimate {
  std::uint64_t bps = 0;
  bool operator==(const BitrateEstimate&) const = default;
};
// Once a second: the last value of each figure.
struct Stats {
  std::optional<std::uint64_t> estimate_bps;
  std::optional<std::string> path;  // "relay 192.0.0.1:50000 → prflx 192.0.0.2:61000"
  std::optional<float> rtt_ms;
  std::optional<float> loss_percent;
  std::uint64_t bytes_sent = 0;
  std::uint64_t nacks = 0;
  std::uint64_t keyframe_requests = 0;
  std::uint64_t datagrams_sent = 0;
  std::uint64_t datagrams_failed = 0;
  bool operator==(const Stats&) const = default;
};
// A local candidate to trickle: the "candidate:" attribute without "a=", the local ICE
// username fragment, the media identifier to send it under, and "host", "srflx" or "relay".
struct LocalCandidate {
  std::string candidate;
  std::string ufrag;
  std::string mid;
  std::string kind;
  bool operator==(const LocalCandidate&) const = default;
};
// The gathering that the session started (or an ICE restart) has ended; once per gathering.
struct CandidatesDone {
  bool operator==(const CandidatesDone&) const = default;
};
struct InputOpen {
  bool operator==(const InputOpen&) const = default;
};
// One message of the "input" data channel, its bytes as sent.
struct InputMessage {
  std::vector<std::uint8_t> bytes;
  bool operator==(const InputMessage&) const = default;
};
struct InputClosed {
  bool operator==(const InputClosed&) const = default;
};
// The viewer closed the connection.
struct Closed {
  bool operator==(const Closed&) const = default;
};

}  // namespace peer_event

using PeerEvent = std::variant<peer_event::Connected, peer_event::Interrupted, peer_event::Reconnected,
                               peer_event::KeyframeRequest, peer_event::BitrateEstimate, peer_event::Stats,
                               peer_event::LocalCandidate, peer_event::CandidatesDone, peer_event::InputOpen,
                               peer_event::InputMessage, peer_event::InputClosed, peer_event::Closed>;
using PeerEvents = std::vector<PeerEvent>;

}  // namespace ovindra::webrtc::host
