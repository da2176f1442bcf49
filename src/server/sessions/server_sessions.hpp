#pragma once
// The registry of the sessions relayed through the rendezvous server. Each relayed session has two
// queues of 64 signal messages; its outgoing task turns what the session sends into "session."
// messages on the server outgoing queue (unbounded, written to the WebSocket by the online
// connection run). Messages from the server are turned back into signal messages for the right
// session; one that finds its session's queue full is dropped with a warning, so a session that
// does not read never holds up the connection. Each unanswered "session.request" has a reply slot.
//
// One mutex guards both maps; it is held only around map operations and sends that do not wait.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/remote_id.hpp"
#include "server/clock.hpp"
#include "server/messages/envelope.hpp"
#include "server/sessions/session_request.hpp"
#include "signaling/message_queue.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::server::sessions {

inline constexpr std::size_t kSessionQueueCapacity = 64;

using OutgoingQueue = signaling::QueueReceiver<std::string>;
using RequestResult = Expected<signaling::SignalChannel, SessionRequestError>;

class ServerSessions : public std::enable_shared_from_this<ServerSessions> {
 public:
  struct Made;
  // An empty registry and the receiving end of the server outgoing queue. `executor` runs the
  // per-session outgoing tasks; `clock` times the session requests.
  static Made make(boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock);

  // The channel of one relayed session; a session already registered under the id is replaced.
  // `incoming`: this computer hosts it (announced by "session.incoming").
  signaling::SignalChannel open_channel(const std::string& session_id, bool incoming);

  // Asks the server for a session to `target` and waits up to 15 s for its answer. The caller may
  // abandon the wait; a session the server opens afterwards is ended at once.
  boost::asio::awaitable<RequestResult> request_session(device::RemoteId target);

  // Every "session." and "permission.denied" message; a new "session.incoming" yields its request.
  std::optional<IncomingSessionRequest> handle_message(const messages::Incoming& message);

  // Puts the messages into the session's inbound queue without waiting.
  void deliver(const std::string& session_id, std::vector<signaling::SignalMessage> messages, bool remove_after);

  // After a registration: ends the sessions the server no longer lists (connectionLost).
  void reconcile(const std::vector<std::string>& known);

  // When a connection run ends: every waiting request is answered unreachable.
  void fail_pending_requests();

  // Puts one encoded message on the server outgoing queue; dropped when that queue has closed.
  void queue_for_server(std::string text);

 private:
  struct Entry {
    signaling::QueueSender<signaling::SignalMessage> inbound;
    bool incoming = false;
  };
  struct Pending;

  ServerSessions(boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock,
                 signaling::QueueSender<std::string> outgoing);

  // The request waiting for this answer, taken out of the registry; none when no one waits.
  std::shared_ptr<Pending> take_pending(const std::optional<std::string>& request_id);
  std::optional<IncomingSessionRequest> on_created(const messages::Incoming& message);
  std::optional<IncomingSessionRequest> on_incoming(const messages::Incoming& message);
  void on_refused(const messages::Incoming& message);
  void on_session_message(const messages::Incoming& message);
  // A session the server opened for a request nobody waits for any more: dropped, and ended
  // towards the server.
  void cancel_unwanted(RequestResult unwanted);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Clock> clock_;
  signaling::QueueSender<std::string> outgoing_;  // try_push is safe from every task at once

  std::mutex mutex_;
  std::map<std::string, Entry> sessions_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
};

struct ServerSessions::Made {
  std::shared_ptr<ServerSessions> sessions;
  OutgoingQueue outgoing;
};

}  // namespace ovindra::server::sessions
