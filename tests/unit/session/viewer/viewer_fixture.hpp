#pragma once
// The viewer road in simulated time: one thread that the test steps, a clock the test moves,
// a host whose messages the test writes and reads, and the services outside the session
// engine answered by the test.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "session/session_clock.hpp"
#include "session/viewer/viewer_services.hpp"
#include "signaling/wakeup.hpp"
#include "support/started_log.hpp"
#include "unit/session/session_fixture.hpp"

namespace ovindra::session::viewer {

using namespace std::chrono_literals;
using signaling::SignalMessage;

// Moves only when the test says so. A wait ends at every move, and its caller looks again.
class ManualClock final : public SessionClock {
 public:
  explicit ManualClock(const boost::asio::any_io_executor& executor) : moved_(executor) {}

  Instant now() override { return start_ + elapsed_; }
  std::chrono::system_clock::time_point wall_now() override { return kWallStart + elapsed_; }
  boost::asio::awaitable<void> sleep_until(Instant until) override {
    if (now() < until) co_await moved_.wait();
  }

  void advance(std::chrono::milliseconds by) {
    elapsed_ += by;
    moved_.ring();
  }
  std::int64_t wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
  }

 private:
  static constexpr std::chrono::system_clock::time_point kWallStart{std::chrono::seconds(1'700'000'000)};

  const Instant start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration elapsed_{};
  signaling::Wakeup moved_;
};

// The other computer's ends of a session's signal channel.
class ScriptedHost {
 public:
  // On the LAN when `peer` is given, through the rendezvous server otherwise.
  static std::pair<signaling::SignalChannel, ScriptedHost> make(const boost::asio::any_io_executor& executor,
                                                                std::optional<boost::asio::ip::tcp::endpoint> peer) {
    auto [to_viewer, inbound] = signaling::make_queue<SignalMessage>(executor, 64);
    auto [outbound, from_viewer] = signaling::make_queue<SignalMessage>(executor, 64);
    signaling::SignalChannel channel({.tasks = {},
                                      .label = peer ? std::nullopt : std::optional<std::string>("srv-session-7"),
                                      .peer = peer,
                                      .outbound = std::move(outbound),
                                      .inbound = std::move(inbound)});
    return {std::move(channel), ScriptedHost(std::move(to_viewer), std::move(from_viewer))};
  }

  void say(SignalMessage message) {
    if (to_viewer_.try_push(message) != signaling::PushOutcome::queued) throw std::runtime_error("the viewer left");
  }
  // Ends the host's side: the viewer reads what is queued, then the end.
  void leave() { to_viewer_.release(); }
  // Everything the viewer sent since the last call.
  std::vector<SignalMessage> heard() {
    std::vector<SignalMessage> messages;
    for (auto taken = from_viewer_.try_pop(); taken.item; taken = from_viewer_.try_pop())
      messages.push_back(std::move(*taken.item));
    return messages;
  }
  // The viewer has closed or dropped its channel, and everything it sent was heard.
  bool viewer_gone() { return from_viewer_.try_pop().ended; }
  // No message from the viewer will be taken any more.
  void stop_listening() { from_viewer_.release(); }

 private:
  ScriptedHost(signaling::QueueSender<SignalMessage> to_viewer, signaling::QueueReceiver<SignalMessage> from_viewer)
      : to_viewer_(std::move(to_viewer)), from_viewer_(std::move(from_viewer)) {}

  signaling::QueueSender<SignalMessage> to_viewer_;
  signaling::QueueReceiver<SignalMessage> from_viewer_;
};

// One answer that the test gives now or later.
template <class T>
class Script {
 public:
  explicit Script(const boost::asio::any_io_executor& executor) : given_(executor) {}
  void answer(T outcome) {
    outcome_.emplace(std::move(outcome));
    given_.ring();
  }
  boost::asio::awaitable<T> take() {
    ++calls_;
    while (!outcome_) co_await given_.wait();
    T outcome = std::move(*outcome_);
    outcome_.reset();
    co_return outcome;
  }
  int calls() const { return calls_; }

 private:
  std::optional<T> outcome_;
  signaling::Wakeup given_;
  int calls_ = 0;
};

class ScriptedServices final : public ViewerServices {
 public:
  explicit ScriptedServices(const boost::asio::any_io_executor& executor)
      : session(executor), lookup(executor), connection(executor), ice_servers(executor) {}

  bool server_online() override { return online; }
  boost::asio::awaitable<Expected<SignalChannel, SessionRequestError>> request_session(device::RemoteId id) override {
    requested = id;
    return session.take();
  }
  boost::asio::awaitable<Expected<LanPeer, SessionEndReason>> find_peer(device::RemoteId id,
                                                                        std::chrono::milliseconds limit) override {
    looked_up = id;
    browse = limit;
    return lookup.take();
  }
  boost::asio::awaitable<Result<SignalChannel>> connect(std::vector<boost::asio::ip::tcp::endpoint> to,
                                                        std::chrono::milliseconds limit) override {
    addresses = std::move(to);
    per_attempt = limit;
    return connection.take();
  }
  boost::asio::awaitable<Expected<std::vector<IceServer>, std::string>> session_ice_servers(
      std::string server_session_id) override {
    renewed_for.push_back(std::move(server_session_id));
    return ice_servers.take();
  }

  bool online = false;
  Script<Expected<SignalChannel, SessionRequestError>> session;
  Script<Expected<LanPeer, SessionEndReason>> lookup;
  Script<Result<SignalChannel>> connection;
  Script<Expected<std::vector<IceServer>, std::string>> ice_servers;

  std::optional<device::RemoteId> requested;
  std::optional<device::RemoteId> looked_up;
  std::optional<std::chrono::milliseconds> browse;
  std::vector<boost::asio::ip::tcp::endpoint> addresses;
  std::optional<std::chrono::milliseconds> per_attempt;
  std::vector<std::string> renewed_for;
};

class ViewerFixture : public SessionFixture {
 protected:
  ViewerFixture() { testing::started_log_folder(); }

  // A session still running is ended, so that its tasks finish while their thread exists.
  void TearDown() override {
    if (auto snapshot = sessions_->snapshot(); snapshot && *snapshot && (*snapshot)->phase != SessionPhase::ended)
      sessions_->finish((*snapshot)->id, end_reason(EndKind::local_ended));
    settle();
  }

  // Registers a viewer session whose command channel lives on the test's thread.
  SessionSnapshot start_viewer(SessionPhase phase, SessionPeer peer = {}) {
    auto [sender, receiver] = make_command_channel(io_.get_executor());
    viewer_commands_.emplace(std::move(receiver));
    auto started = sessions_->start(SessionRole::viewer, phase, std::move(peer), std::move(sender));
    EXPECT_TRUE(started && *started);
    return started && *started ? **started : SessionSnapshot{};
  }

  // Runs every task until each one waits.
  void settle() {
    io_.restart();
    io_.poll();
  }
  void advance(std::chrono::milliseconds by) {
    clock_.advance(by);
    settle();
  }

  void command(const SessionSnapshot& session, SessionCommand sent) {
    ASSERT_TRUE(sessions_->send_command(session.id, std::move(sent)));
    settle();
  }

  SessionSnapshot current() { return (*sessions_->snapshot()).value(); }
  // The payloads of one event so far.
  std::vector<Json> events(std::string_view name) {
    std::lock_guard held(mutex_);
    std::vector<Json> payloads;
    for (const auto& event : events_)
      if (event["event"] == name) payloads.push_back(event["payload"]);
    return payloads;
  }
  bool ended() { return current().phase == SessionPhase::ended; }
  std::optional<SessionEndReason> end() { return current().end; }

  static boost::asio::ip::tcp::endpoint endpoint(const char* address, unsigned short port) {
    return {boost::asio::ip::make_address(address), port};
  }

  boost::asio::io_context io_;
  ManualClock clock_{io_.get_executor()};
  std::shared_ptr<ScriptedServices> services_ = std::make_shared<ScriptedServices>(io_.get_executor());
  std::optional<CommandReceiver> viewer_commands_;
};

inline SignalMessage accept_from(std::uint32_t remote_id, std::string name = "Host") {
  return signaling::Accept{*device::RemoteId::from_number(remote_id), std::move(name)};
}

}  // namespace ovindra::session::viewer
