#pragma once
// The messages a session exchanges with its peer, and their JSON form on the local network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "device/remote_id.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::signaling {

enum class RejectReason { declined, timeout, busy, wrong_id, incompatible, bad_request, disabled };
enum class ByeReason { ended, error };

std::string_view reason_text(RejectReason reason);
std::string_view reason_text(ByeReason reason);

struct Hello {
  std::uint32_t protocol = 1;
  device::RemoteId remote_id;
  std::string name;
  std::optional<device::RemoteId> target_id;
  std::string app_version;
  bool operator==(const Hello&) const = default;
};
struct Accept {
  device::RemoteId remote_id;
  std::string name;
  bool operator==(const Accept&) const = default;
};
struct Reject {
  RejectReason reason;
  bool operator==(const Reject&) const = default;
};
struct Offer {
  std::string sdp;
  bool operator==(const Offer&) const = default;
};
struct Answer {
  std::string sdp;
  bool operator==(const Answer&) const = default;
};
struct Bye {
  ByeReason reason;
  bool operator==(const Bye&) const = default;
};
struct IceServers {
  std::vector<IceServer> servers;
  bool operator==(const IceServers&) const = default;
};
struct Candidate {
  WebCandidate candidate;
  bool operator==(const Candidate&) const = default;
};
struct CandidatesDone {
  bool operator==(const CandidatesDone&) const = default;
};
struct Connected {
  ConnectionType connection_type;
  bool operator==(const Connected&) const = default;
};
struct Ended {
  SessionEndReason reason;
  bool operator==(const Ended&) const = default;
};

// A plain value, moved through queues. The first six kinds have a JSON form; the other five
// exist only between the session engine and the rendezvous server.
struct SignalMessage {
  using Body =
      std::variant<Hello, Accept, Reject, Offer, Answer, Bye, IceServers, Candidate, CandidatesDone, Connected, Ended>;
  Body body;

  SignalMessage(Hello kind) : body(std::move(kind)) {}
  SignalMessage(Accept kind) : body(std::move(kind)) {}
  SignalMessage(Reject kind) : body(std::move(kind)) {}
  SignalMessage(Offer kind) : body(std::move(kind)) {}
  SignalMessage(Answer kind) : body(std::move(kind)) {}
  SignalMessage(Bye kind) : body(std::move(kind)) {}
  SignalMessage(IceServers kind) : body(std::move(kind)) {}
  SignalMessage(Candidate kind) : body(std::move(kind)) {}
  SignalMessage(CandidatesDone kind) : body(std::move(kind)) {}
  SignalMessage(Connected kind) : body(std::move(kind)) {}
  SignalMessage(Ended kind) : body(std::move(kind)) {}

  // "hello", "accept", … "ended": the field `kind` of log records.
  std::string_view kind_name() const;

  // Compact JSON with "type" first; an error text for the kinds without a JSON form.
  Expected<std::string, std::string> to_json() const;

  // A peer's message. The error names fields and kinds we know and the position where reading
  // stopped, never the text the peer sent.
  static Expected<SignalMessage, std::string> from_json(std::string_view bytes);

  bool operator==(const SignalMessage&) const = default;
};

}  // namespace ovindra::signaling
