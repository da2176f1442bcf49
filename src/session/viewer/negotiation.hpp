#pragma once
// The viewer's side of a session, from the hello to its end, without I/O: the host's messages,
// the web view's commands and the passing of time go in; what to publish, what to send to the
// host and how the session ends come out. The viewer runs no WebRTC peer of its own; it relays
// between the host and its web view and keeps the deadlines of the negotiation.
//
// After each input the caller takes every action with `next_action()` (a Send that fails ends
// the session `connectionLost`), then waits for the next input until `wake_at()`. Times come
// from the caller; nothing here reads a clock.

#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "device/remote_id.hpp"
#include "session/session_clock.hpp"
#include "session/session_command.hpp"
#include "session/session_record.hpp"
#include "signaling/signal_message.hpp"

namespace ovindra::session::viewer {

// The time of an input in both forms: the monotonic clock for the deadlines, the wall clock for
// the expiry of TURN credentials.
struct Moment {
  Instant monotonic;
  std::chrono::system_clock::time_point wall;
};

namespace action {
// The host accepted: its Remote ID and name go into the record, phase negotiating.
struct Accepted {
  device::RemoteId remote_id;
  std::string name;
};
struct PublishIceServers {
  std::vector<IceServer> servers;
};
// A new offer for the web view to answer: the record's next offer revision.
struct PublishOffer {
  std::string sdp;
};
struct PassCandidate {
  WebCandidate candidate;
};
// The web view's connection is up: phase active.
struct MarkActive {};
// The two texts the verification code is derived from.
struct PublishCode {
  std::string offer;
  std::string answer;
};
struct Send {
  signaling::SignalMessage message;
};
// Ask the server for fresh TURN credentials; the outcome comes back as IceServersRenewed.
struct RenewTurn {};
// The last action: close the channel with this bye first, when there is one.
struct Finish {
  SessionEndReason reason;
  std::optional<signaling::ByeReason> bye;
};
}  // namespace action

using Action = std::variant<action::Accepted, action::PublishIceServers, action::PublishOffer, action::PassCandidate,
                            action::MarkActive, action::PublishCode, action::Send, action::RenewTurn, action::Finish>;

class Negotiation {
 public:
  struct Setup {
    // Through the rendezvous server: the web view's candidates and reports go to the host, the
    // connection deadline counts from the acceptance, and TURN credentials are renewed.
    bool via_server = false;
    // The Remote ID that was asked for; none for an address, which any host may answer.
    std::optional<device::RemoteId> wanted;
  };

  // The wait for the host's decision starts now.
  Negotiation(Setup setup, Moment now);

  void on_message(signaling::SignalMessage message, Moment now);
  void on_host_gone();
  void on_command(SessionCommand command, Moment now);
  void on_commands_closed();
  // A wake-up with nothing due changes nothing.
  void on_wake(Moment now);

  std::optional<Action> next_action();
  // The earlier of the negotiation deadline and the renewal time; none when neither is set.
  std::optional<Instant> wake_at() const;
  bool finished() const { return finished_; }

 private:
  void awaiting_message(signaling::SignalMessage& message, Moment now);
  void session_message(signaling::SignalMessage& message, Moment now);
  void accepted(const signaling::Accept& accept, Moment now);
  void offered(std::string sdp, Moment now);
  void answered(std::string sdp, Moment now);
  void reported(const ViewerReport& report);
  void renewed(const command::IceServersRenewed& renewed, Moment now);
  void finish(SessionEndReason reason, std::optional<signaling::ByeReason> bye = std::nullopt);

  Setup setup_;
  bool accepted_ = false;
  std::vector<IceServer> ice_servers_;
  Instant acceptance_{};
  bool offer_seen_ = false;
  bool answered_ = false;
  bool connected_ = false;
  std::optional<std::string> first_offer_;
  std::optional<Instant> deadline_;
  std::optional<Instant> renewal_;
  bool finished_ = false;
  std::deque<Action> actions_;
};

// Relayed candidates only, when the session goes through the server and the variable
// OVINDRA_VIEWER_RELAY_ONLY holds exactly "1".
bool viewer_relay_only(bool via_server, const char* variable);

}  // namespace ovindra::session::viewer
