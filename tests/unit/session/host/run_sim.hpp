#pragma once
// The host session run in simulated time: a clock that moves only when the test lets it, a peer
// whose events the test scripts, a pipeline whose messages the test sends, and the viewer's ends
// of a real signal channel. The session manager, the frame channel and the remote control are
// the real ones.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/host/session_run.hpp"
#include "support/started_log.hpp"
#include "unit/session/session_fixture.hpp"

namespace ovindra::session::host::testing {

using namespace std::chrono_literals;
using signaling::SignalMessage;

class SimClock final : public SessionClock {
 public:
  explicit SimClock(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  Instant now() override { return now_; }
  std::chrono::system_clock::time_point wall_now() override { return wall_start_ + (now_ - start_); }
  boost::asio::awaitable<void> sleep_until(Instant until) override;

  // The earliest sleeper still ahead.
  std::optional<Instant> next_wake() const;
  // Moves to `at` and wakes every sleeper due by then.
  void move_to(Instant at);

  static constexpr Instant start_ = Instant{} + std::chrono::hours(1000);
  // 2026-01-01T00:00:00Z.
  const std::chrono::system_clock::time_point wall_start_ = std::chrono::system_clock::time_point{} + 1'767'225'600s;

 private:
  boost::asio::any_io_executor executor_;
  Instant now_ = start_;
  std::multimap<Instant, std::shared_ptr<signaling::Wakeup>> sleepers_;
};

// What the scripted peer was asked and what it answers; the test reads and writes it while the
// run owns the peer.
struct PeerScript {
  explicit PeerScript(const boost::asio::any_io_executor& executor) : readable(executor) {}

  // Each batch arrives as one network input.
  void deliver(PeerEvents events) {
    arriving.push_back(std::move(events));
    readable.ring();
  }

  std::vector<std::string> calls;  // "answer", "restart(new relays)", "candidate:…", "close", …
  std::deque<PeerEvents> arriving;
  signaling::Wakeup readable;
  Instant timer = Instant::max();
  PeerEvents on_timeout;
  std::optional<base::AppError> answer_error;
  PeerEvents on_answer;
  PeerEvents on_create;
  bool input_open = false;
  std::vector<std::string> sent_inputs;
  bool uses_relay = false;
  int restarts = 0;
  std::optional<std::vector<IceServer>> gathered;
  std::vector<std::vector<IceServer>> updates;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bitrates;  // desired, current
  int frames = 0;
  // Called as the peer closes, to see what the run did before.
  std::function<void()> on_close;
};

struct PipelineScript {
  std::vector<media::PipelineConfig> starts;
  std::optional<media::FrameSink> sink;
  std::shared_ptr<media::PipelineControl> control = std::make_shared<media::PipelineControl>();
  std::optional<base::AppError> start_error;
  bool stopped = false;
  std::function<void()> on_stop;
};

struct Viewer {
  std::optional<signaling::QueueReceiver<SignalMessage>> inbox;  // what the host sent
  std::optional<signaling::QueueSender<SignalMessage>> outbox;   // what the viewer sends

  std::vector<SignalMessage> take() {
    std::vector<SignalMessage> taken;
    while (auto message = inbox->try_pop().item) taken.push_back(std::move(*message));
    return taken;
  }
  void say(SignalMessage message) { ASSERT_EQ(outbox->try_push(message), signaling::PushOutcome::queued); }
};

struct RunOptions {
  bool via_server = false;
  std::vector<IceServer> ice_servers;
  bool control_allowed = false;
  bool relay_only_requested = false;
  std::optional<base::AppError> create_error;
  bool offer_undeliverable = false;  // the viewer's end is gone before the offer
  // How long before the run the request was accepted (the wait for the ICE servers).
  std::chrono::seconds accepted_before{0};
};

class RunSim : public SessionWorld {
 public:
  RunSim();
  ~RunSim();

  // Registers the session and starts the run; the offer is then with the viewer.
  void start_run(RunOptions options = {});
  // Runs what is ready, without moving the clock.
  void settle();
  // Moves the clock to `at`, waking the run at each of its deadlines on the way.
  void advance_to(Instant at);
  void advance_by(std::chrono::steady_clock::duration by) { advance_to(clock_.now() + by); }
  // Waits, in simulated time, until the run has returned.
  SessionEndReason finish(std::chrono::steady_clock::duration at_most = 200s);
  bool running() const { return !result_; }

  Instant now() { return clock_.now(); }
  std::string log() { return ovindra::testing::log_text(); }
  std::size_t count_in_log(std::string_view needle);
  // The kinds of what the host sent since the last look, "offer candidate bye(error)".
  std::string sent_kinds();

  // The viewer's answer, with these candidate lines.
  void answer(std::string_view candidates = "");
  // Offer, answer and the first connected report; the pipeline runs afterwards.
  void connect(RunOptions options = {});
  // A TURN server whose username expires that far from now.
  IceServer expiring_turn(std::chrono::seconds from_now);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  SimClock clock_{io_.get_executor()};
  PeerScript peer_{io_.get_executor()};
  PipelineScript pipeline_;
  Viewer viewer_;
  std::vector<std::string> renewals_;  // the server session ids asked for
  std::deque<RenewalResult> renewal_results_;
  std::optional<input::BatchReceiver> injected_;
  int injector_starts_ = 0;
  // Raised as the injector thread would when the display refused input.
  std::shared_ptr<std::atomic<bool>> injection_refused_ = std::make_shared<std::atomic<bool>>(false);
  SessionSnapshot session_;
  Instant accepted_at_;
  std::vector<std::string> created_with_;  // the addresses
  std::optional<bool> created_relay_only_;
  std::optional<SessionEndReason> result_;
  std::string offer_;
};

}  // namespace ovindra::session::host::testing
