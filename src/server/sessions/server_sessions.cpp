#include "server/sessions/server_sessions.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

#include <limits>
#include <set>

#include "device/display_name.hpp"
#include "server/messages/payloads.hpp"
#include "server/sessions/session_messages.hpp"
#include "signaling/task.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::server::sessions {

namespace asio = boost::asio;
namespace logging = utils::logging;
using namespace asio::experimental::awaitable_operators;
using signaling::SessionEndReason;
using signaling::SignalMessage;

namespace {

constexpr std::string_view kLog = "ovindra_lib::server::sessions";
constexpr auto kRequestTime = std::chrono::seconds(15);
constexpr std::uint64_t kMaxAcceptTimeMs = 120000;
constexpr auto kDefaultAcceptTime = std::chrono::milliseconds(30000);

SessionRequestError refusal(SessionRequestError::Kind kind, std::string code = {}) { return {kind, std::move(code)}; }

SessionRequestError refusal_for(const std::string& code) {
  using K = SessionRequestError::Kind;
  if (code == "target_unavailable") return refusal(K::offline);
  if (code == "target_busy") return refusal(K::busy);
  if (code == "incoming_disabled") return refusal(K::incoming_disabled);
  if (code == "too_many_sessions") return refusal(K::too_many_sessions);
  if (code == "rate_limited") return refusal(K::rate_limited);
  return refusal(K::other, logging::untrusted(code));
}

SignalMessage ended(SessionEndReason::Kind kind, std::optional<std::string> text = std::nullopt) {
  return signaling::Ended{SessionEndReason{kind, std::move(text)}};
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? logging::untrusted(*text) : std::string("None");
}

// It holds the registry weakly: the registry goes with the service, while a task of a stopped
// runtime is only destroyed with the runtime.
asio::awaitable<void> outgoing_task(std::weak_ptr<ServerSessions> registry, std::string session_id,
                                    signaling::QueueReceiver<SignalMessage> outbound) {
  for (;;) {
    auto message = co_await outbound.pop();
    if (!message) co_return;
    auto encoded = encode_session_message(session_id, *message);
    if (!encoded) continue;
    logging::debug(kLog, "session message queued",
                   {{"kind", message->kind_name()}, {"request_id", encoded->request_id},
                    {"session", logging::untrusted(session_id)}});
    if (auto sessions = registry.lock()) sessions->queue_for_server(std::move(encoded->text));
  }
}

}  // namespace

// The reply slot of one session request. The waiting side marks when it stops waiting, so that a
// late answer knows that nobody takes it.
struct ServerSessions::Pending {
  explicit Pending(const asio::any_io_executor& executor) : bell(executor) {}

  // The result back when nobody waits any more.
  std::optional<RequestResult> give(RequestResult result) {
    {
      std::lock_guard held(mutex);
      if (!waiting || answer) return std::optional<RequestResult>(std::move(result));
      answer.emplace(std::move(result));
    }
    bell.ring();
    return std::nullopt;
  }

  std::mutex mutex;
  bool waiting = true;
  std::optional<RequestResult> answer;
  signaling::Wakeup bell;
};

ServerSessions::Made ServerSessions::make(asio::any_io_executor executor, std::shared_ptr<Clock> clock) {
  auto [sender, receiver] = signaling::make_queue<std::string>(executor, std::numeric_limits<std::size_t>::max());
  std::shared_ptr<ServerSessions> sessions(new ServerSessions(std::move(executor), std::move(clock), std::move(sender)));
  return Made{std::move(sessions), std::move(receiver)};
}

ServerSessions::ServerSessions(asio::any_io_executor executor, std::shared_ptr<Clock> clock,
                               signaling::QueueSender<std::string> outgoing)
    : executor_(std::move(executor)), clock_(std::move(clock)), outgoing_(std::move(outgoing)) {}

void ServerSessions::queue_for_server(std::string text) { (void)outgoing_.try_push(text); }

signaling::SignalChannel ServerSessions::open_channel(const std::string& session_id, bool incoming) {
  auto [inbound_sender, inbound_receiver] = signaling::make_queue<SignalMessage>(executor_, kSessionQueueCapacity);
  auto [outbound_sender, outbound_receiver] = signaling::make_queue<SignalMessage>(executor_, kSessionQueueCapacity);
  {
    std::lock_guard held(mutex_);
    sessions_.insert_or_assign(session_id, Entry{std::move(inbound_sender), incoming});
  }
  auto task = signaling::spawn_task(asio::make_strand(executor_),
                                    outgoing_task(weak_from_this(), session_id, std::move(outbound_receiver)));
  signaling::SignalChannel::Parts parts{{task}, session_id, std::nullopt, std::move(outbound_sender),
                                        std::move(inbound_receiver)};
  return signaling::SignalChannel(std::move(parts));
}

asio::awaitable<RequestResult> ServerSessions::request_session(device::RemoteId target) {
  auto encoded = messages::Outgoing::encode("session.request", std::nullopt,
                                            messages::payload::session_request(target.plain()));
  if (!encoded) co_return unexpected(refusal(SessionRequestError::Kind::other, encoded.error()));
  auto slot = std::make_shared<Pending>(co_await asio::this_coro::executor);
  {
    std::lock_guard held(mutex_);
    pending_.insert_or_assign(encoded->request_id, slot);
  }
  queue_for_server(std::move(encoded->text));
  const auto deadline = clock_->now() + kRequestTime;

  // However this wait ends, an answer that comes later finds nobody waiting.
  struct StopWaiting {
    Pending& slot;
    ~StopWaiting() {
      std::lock_guard held(slot.mutex);
      slot.waiting = false;
    }
  } stop_waiting{*slot};

  for (;;) {
    // An answer that came while the caller was giving up is as unwanted as one that comes later.
    const bool abandoned = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
    std::optional<RequestResult> answer;
    {
      std::lock_guard held(slot->mutex);
      if (abandoned) slot->waiting = false;
      answer = std::exchange(slot->answer, std::nullopt);
    }
    if (abandoned) {
      if (answer) cancel_unwanted(std::move(*answer));
      co_return unexpected(refusal(SessionRequestError::Kind::unreachable));
    }
    if (answer) co_return std::move(*answer);
    if (clock_->now() >= deadline) break;
    // Made apart from the co_await: g++ 12 destroys by-value arguments of a coroutine called inside one twice.
    auto answered = slot->bell.wait();
    auto timed_out = clock_->sleep_until(deadline);
    co_await (std::move(answered) || std::move(timed_out));
  }
  {
    std::lock_guard held(mutex_);
    if (auto found = pending_.find(encoded->request_id); found != pending_.end() && found->second == slot)
      pending_.erase(found);
  }
  logging::warn(kLog, "the server did not answer the session request in time");
  co_return unexpected(refusal(SessionRequestError::Kind::unreachable));
}

std::optional<IncomingSessionRequest> ServerSessions::handle_message(const messages::Incoming& message) {
  if (message.type == "session.created") return on_created(message);
  if (message.type == "session.incoming") return on_incoming(message);
  if (message.type == "session.error" || message.type == "permission.denied") {
    on_refused(message);
    return std::nullopt;
  }
  on_session_message(message);
  return std::nullopt;
}

std::shared_ptr<ServerSessions::Pending> ServerSessions::take_pending(const std::optional<std::string>& request_id) {
  if (!request_id) return nullptr;
  std::lock_guard held(mutex_);
  auto found = pending_.find(*request_id);
  if (found == pending_.end()) return nullptr;
  auto slot = std::move(found->second);
  pending_.erase(found);
  return slot;
}

std::optional<IncomingSessionRequest> ServerSessions::on_created(const messages::Incoming& message) {
  std::shared_ptr<Pending> slot = take_pending(message.request_id);
  if (!slot) {
    logging::debug(kLog, "session.created for an unknown request");
    return std::nullopt;
  }
  auto created = message.read_payload<messages::SessionCreated>();
  if (!created) {
    (void)slot->give(unexpected(refusal(SessionRequestError::Kind::other, "session.created: " + created.error())));
    return std::nullopt;
  }
  if (auto unwanted = slot->give(open_channel(created->session_id, false))) cancel_unwanted(std::move(*unwanted));
  return std::nullopt;
}

// The channel goes with `unwanted`; its registry entry stays until the server ends the session.
void ServerSessions::cancel_unwanted(RequestResult unwanted) {
  if (!unwanted || !unwanted->label()) return;
  const std::string session_id = *unwanted->label();
  logging::info(kLog, "request no longer wanted; cancelling", {{"session", logging::untrusted(session_id)}});
  if (auto end = encode_session_message(session_id, signaling::Bye{signaling::ByeReason::ended}))
    queue_for_server(std::move(end->text));
}

std::optional<IncomingSessionRequest> ServerSessions::on_incoming(const messages::Incoming& message) {
  auto incoming = message.read_payload<messages::SessionIncoming>();
  if (!incoming) {
    logging::warn(kLog, "malformed session.incoming: " + incoming.error());
    return std::nullopt;
  }
  {
    std::lock_guard held(mutex_);
    if (sessions_.contains(incoming->session_id)) return std::nullopt;
  }
  IncomingSessionRequest request{open_channel(incoming->session_id, true), std::nullopt, std::nullopt,
                                 kDefaultAcceptTime};
  if (auto id = device::remote_id::parse(incoming->initiator.remote_id)) request.remote_id = *id;
  if (incoming->initiator.device_name)
    request.name = device::sanitize_display_name(*incoming->initiator.device_name);
  if (incoming->accept_timeout_ms)
    request.accept_timeout = std::chrono::milliseconds(std::min(*incoming->accept_timeout_ms, kMaxAcceptTimeMs));
  return request;
}

void ServerSessions::on_refused(const messages::Incoming& message) {
  auto read = message.read_payload<messages::SessionError>();
  const messages::SessionError error = read ? std::move(*read) : messages::SessionError{"unknown", std::nullopt};
  std::shared_ptr<Pending> slot = take_pending(message.request_id);
  const std::string code = logging::untrusted(error.code);
  const std::string retry = error.retry_after_ms ? std::to_string(*error.retry_after_ms) : std::string("None");
  if (slot) {
    logging::info(kLog, "session request refused", {{"code", code}, {"retry_after_ms", retry}});
    (void)slot->give(unexpected(refusal_for(error.code)));
    return;
  }
  logging::warn(kLog, "the server refused a session message",
                {{"kind", logging::untrusted(message.type)}, {"code", code},
                 {"request_id", optional_text(message.request_id)}, {"session", optional_text(message.session_id)}});
  if (!message.session_id) return;
  if (error.code == "invalid_sdp") {
    deliver(*message.session_id,
            {ended(SessionEndReason::Kind::error, "the server refused the video connection description")}, true);
  } else if (error.code == "session_not_found" || error.code == "session_ended") {
    deliver(*message.session_id, {ended(SessionEndReason::Kind::connection_lost)}, true);
  }
}

void ServerSessions::on_session_message(const messages::Incoming& message) {
  const std::string kind = logging::untrusted(message.type);
  if (!message.session_id) {
    logging::debug(kLog, "session message without a session id", {{"kind", kind}});
    return;
  }
  bool incoming = false;
  {
    std::lock_guard held(mutex_);
    auto found = sessions_.find(*message.session_id);
    if (found == sessions_.end()) {
      logging::debug(kLog, "message for a session that is no longer running", {{"kind", kind}});
      return;
    }
    incoming = found->second.incoming;
  }
  deliver(*message.session_id, decode_session_message(message, incoming), message.type == "session.ended");
}

void ServerSessions::deliver(const std::string& session_id, std::vector<SignalMessage> messages, bool remove_after) {
  std::lock_guard held(mutex_);
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return;
  bool closed = false;
  for (auto& message : messages) {
    const std::string_view kind = message.kind_name();
    switch (found->second.inbound.try_push(message)) {
      case signaling::PushOutcome::queued: break;
      case signaling::PushOutcome::full:
        logging::warn(kLog, "session queue full; message dropped", {{"kind", kind}});
        break;
      case signaling::PushOutcome::closed: closed = true; break;
    }
  }
  if (remove_after || closed) sessions_.erase(found);
}

void ServerSessions::reconcile(const std::vector<std::string>& known) {
  const std::set<std::string> listed(known.begin(), known.end());
  std::vector<std::pair<std::string, Entry>> gone;
  {
    std::lock_guard held(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (listed.contains(it->first)) {
        ++it;
        continue;
      }
      gone.emplace_back(it->first, std::move(it->second));
      it = sessions_.erase(it);
    }
  }
  for (auto& [session_id, entry] : gone) {
    logging::info(kLog, "the server no longer knows this session", {{"session", logging::untrusted(session_id)}});
    SignalMessage lost = ended(SessionEndReason::Kind::connection_lost);
    (void)entry.inbound.try_push(lost);
  }
}

void ServerSessions::fail_pending_requests() {
  std::map<std::string, std::shared_ptr<Pending>> waiting;
  {
    std::lock_guard held(mutex_);
    waiting.swap(pending_);
  }
  for (auto& [request_id, slot] : waiting) (void)slot->give(unexpected(refusal(SessionRequestError::Kind::unreachable)));
}

}  // namespace ovindra::server::sessions
