#pragma once
// What the pages and the session's helpers hand to a running session task, in the order sent.

#include <boost/asio/any_io_executor.hpp>

#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "signaling/message_queue.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::session {

using signaling::ConnectionType;

enum class ViewerFailReason { no_direct_path, connection_lost, setup };

// What the viewer's web view says about its WebRTC connection.
struct ViewerConnected {
  ConnectionType connection_type = ConnectionType::unknown;
  bool operator==(const ViewerConnected&) const = default;
};
struct ViewerFailed {
  ViewerFailReason reason = ViewerFailReason::setup;
  std::string message;
  bool operator==(const ViewerFailed&) const = default;
};
using ViewerReport = std::variant<ViewerConnected, ViewerFailed>;

namespace command {
struct Respond {
  bool accept = false;
  bool allow_control = false;
  bool operator==(const Respond&) const = default;
};
struct SetControl {
  bool allowed = false;
  bool operator==(const SetControl&) const = default;
};
struct Answer {
  std::string sdp;
  bool operator==(const Answer&) const = default;
};
struct Candidate {
  signaling::WebCandidate candidate;
  bool operator==(const Candidate&) const = default;
};
struct CandidatesDone {
  bool operator==(const CandidatesDone&) const = default;
};
// The renewed list, or why the renewal failed.
struct IceServersRenewed {
  Expected<std::vector<signaling::IceServer>, std::string> servers;
};
struct Report {
  ViewerReport report;
  bool operator==(const Report&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
}  // namespace command

using SessionCommand = std::variant<command::Respond, command::SetControl, command::Answer, command::Candidate,
                                    command::CandidatesDone, command::IceServersRenewed, command::Report,
                                    command::End>;

using CommandSender = signaling::QueueSender<SessionCommand>;
using CommandReceiver = signaling::QueueReceiver<SessionCommand>;

// Unbounded: a page's command never waits for the session task.
inline std::pair<CommandSender, CommandReceiver> make_command_channel(const boost::asio::any_io_executor& executor) {
  return signaling::make_queue<SessionCommand>(executor, std::numeric_limits<std::size_t>::max());
}

}  // namespace ovindra::session
