#pragma once
// The host session run's wait: its sources in a fixed order of preference, each looked at
// without waiting, then one suspension until any of them may have something. A source that
// loses the race keeps what it holds for the next turn.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <variant>

#include "media/frame_channel.hpp"
#include "session/host/peer.hpp"
#include "session/host/renewal_task.hpp"
#include "session/host/run_seams.hpp"
#include "session/session_command.hpp"
#include "signaling/signal_channel.hpp"
#include "signaling/wakeup.hpp"

namespace ovindra::session::host {

namespace run_event {
struct CommandsClosed {};
struct Command {
  SessionCommand command;
};
struct SignalClosed {};
struct Signal {
  signaling::SignalMessage message;
};
struct Network {
  NetworkInput input;
};
struct PeerTimer {};
struct Pipeline {
  media::PipelineMessage message;
};
struct DeadlinePassed {};
struct RenewalDue {};
struct RenewalFinished {
  RenewalOutcome outcome;
};
}  // namespace run_event

using RunEvent = std::variant<run_event::CommandsClosed, run_event::Command, run_event::SignalClosed, run_event::Signal,
                              run_event::Network, run_event::PeerTimer, run_event::Pipeline, run_event::DeadlinePassed,
                              run_event::RenewalDue, run_event::RenewalFinished>;

struct RunSources {
  CommandReceiver& commands;
  signaling::SignalChannel& channel;
  Peer& peer;
  media::FrameChannel& frames;
  std::optional<Instant> pending_deadline;
  std::optional<Instant> renewal_time;  // only while it takes part: no task runs and the server's id is known
  RenewalTask* renewal = nullptr;       // the running renewal
  signaling::Wakeup& bell;              // rung by the frame channel and the renewal task
};

// Commands, signals, network input, the peer's timer, the frame channel, the pending deadline,
// the renewal time, the renewal's result: the first in this order that is ready.
boost::asio::awaitable<RunEvent> next_event(RunSources sources, SessionClock& clock);

}  // namespace ovindra::session::host
