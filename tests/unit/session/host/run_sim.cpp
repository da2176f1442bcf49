#include "unit/session/host/run_sim.hpp"

#include "input/batch_channel.hpp"

namespace ovindra::session::host::testing {

namespace {

const std::string kOfferSdp =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\na=fingerprint:sha-256 "
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n"
    "a=candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host\r\n";

class FakePeer final : public Peer {
 public:
  explicit FakePeer(PeerScript& script) : script_(script) {}

  Result<PeerEvents> apply_answer(std::string_view) override {
    script_.calls.emplace_back("answer");
    if (script_.answer_error) return unexpected(*script_.answer_error);
    return std::exchange(script_.on_answer, {});
  }
  Result<Restarted> restart_ice(bool new_relays) override {
    script_.calls.emplace_back(new_relays ? "restart(new relays)" : "restart");
    return Restarted{kOfferSdp + "a=restart:" + std::to_string(++script_.restarts) + "\r\n", {}};
  }
  Result<PeerEvents> send_video_frame(encoder::EncodedFrame) override {
    ++script_.frames;
    return PeerEvents{};
  }
  Result<InputSent> send_input(std::span<const std::uint8_t> bytes) override {
    if (!script_.input_open) return InputSent{false, {}};
    script_.sent_inputs.emplace_back(bytes.begin(), bytes.end());
    return InputSent{true, {}};
  }
  Result<PeerEvents> set_desired_bitrate(std::uint64_t desired_bps, std::uint64_t current_bps) override {
    script_.bitrates.emplace_back(desired_bps, current_bps);
    return PeerEvents{};
  }
  bool uses_relay() const override { return script_.uses_relay; }
  void close() override {
    if (script_.on_close) script_.on_close();
    script_.calls.emplace_back("close");
  }
  void start_gathering(std::vector<IceServer> servers) override { script_.gathered = std::move(servers); }
  void update_ice_servers(std::vector<IceServer> servers) override { script_.updates.push_back(std::move(servers)); }
  Result<PeerEvents> add_remote_candidate(std::string_view text) override {
    script_.calls.push_back("candidate:" + std::string(text));
    return PeerEvents{};
  }
  Result<PeerEvents> handle_network_input(NetworkInput) override {
    auto events = std::move(script_.arriving.front());
    script_.arriving.pop_front();
    return events;
  }
  Result<PeerEvents> handle_timeout() override {
    script_.timer = Instant::max();
    return std::exchange(script_.on_timeout, {});
  }
  std::chrono::steady_clock::time_point next_deadline() const override { return script_.timer; }
  Result<PeerEvents> drain_output() override { return PeerEvents{}; }
  std::optional<NetworkInput> try_next_input() override {
    if (script_.arriving.empty()) return std::nullopt;
    return NetworkInput{webrtc::host::StunResolved{}};
  }
  signaling::Wakeup& input_readable() override { return script_.readable; }

 private:
  PeerScript& script_;
};

class FakePipeline final : public Pipeline {
 public:
  explicit FakePipeline(PipelineScript& script) : script_(script) {}
  media::PipelineControl& control() override { return *script_.control; }
  void stop() override {
    if (script_.on_stop) script_.on_stop();
    script_.stopped = true;
  }

 private:
  PipelineScript& script_;
};

boost::asio::awaitable<RenewalResult> scripted_renewal(std::vector<std::string>* asked, std::deque<RenewalResult>* results,
                                                       std::string id) {
  asked->push_back(std::move(id));
  if (results->empty()) throw std::runtime_error("no renewal scripted");
  auto result = std::move(results->front());
  results->pop_front();
  co_return result;
}

}  // namespace

boost::asio::awaitable<void> SimClock::sleep_until(Instant until) {
  if (until <= now_) co_return;
  auto bell = std::make_shared<signaling::Wakeup>(executor_);
  sleepers_.emplace(until, bell);
  co_await bell->wait();
}

std::optional<Instant> SimClock::next_wake() const {
  const auto ahead = sleepers_.upper_bound(now_);
  if (ahead == sleepers_.end()) return std::nullopt;
  return ahead->first;
}

void SimClock::move_to(Instant at) {
  if (at > now_) now_ = at;
  while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
    sleepers_.begin()->second->ring();
    sleepers_.erase(sleepers_.begin());
  }
}

RunSim::RunSim() { ovindra::testing::started_log_folder(); }

// A run that a failed test left behind is ended, so that nothing outlives what it uses. A pool
// thread that handed the run its last answer may still hold this simulation's executor: the
// pools end before the simulation's context does.
RunSim::~RunSim() {
  if (!result_ && receiver_) {
    (void)sessions_->send_command(session_.id, command::End{});
    finish(30s);
  }
  app_.stop_runtime();
}

void RunSim::start_run(RunOptions options) {
  auto [to_viewer, from_host] = signaling::make_queue<SignalMessage>(io_.get_executor(), 64);
  auto [from_viewer, to_host] = signaling::make_queue<SignalMessage>(io_.get_executor(), 64);
  viewer_.inbox.emplace(std::move(from_host));
  viewer_.outbox.emplace(std::move(from_viewer));
  if (options.offer_undeliverable) viewer_.inbox.reset();
  signaling::SignalChannel::Parts parts{.tasks = {},
                                        .label = std::nullopt,
                                        .peer = std::nullopt,
                                        .outbound = std::move(to_viewer),
                                        .inbound = std::move(to_host)};
  if (options.via_server) parts.label = "srv-session-7";
  else parts.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("10.0.0.3"), 51000);

  session_ = start(SessionRole::host, SessionPhase::negotiating, {id(444555666), "desk", std::nullopt});
  accepted_at_ = now() - options.accepted_before;
  RunSeams seams{
      .clock = clock_,
      .create_peer = [this, error = options.create_error](const std::vector<std::string>& addresses,
                                                          bool relay_only) -> Result<CreatedPeer> {
        created_with_ = addresses;
        created_relay_only_ = relay_only;
        if (error) return unexpected(*error);
        return CreatedPeer{std::make_unique<FakePeer>(peer_), kOfferSdp, std::exchange(peer_.on_create, {})};
      },
      .start_pipeline = [this](media::PipelineConfig config,
                               media::FrameSink sink) -> Result<std::unique_ptr<Pipeline>> {
        pipeline_.starts.push_back(config);
        if (pipeline_.start_error) return unexpected(*pipeline_.start_error);
        pipeline_.sink.emplace(std::move(sink));
        return std::make_unique<FakePipeline>(pipeline_);
      },
      .renew_credentials = [this](std::string id) { return scripted_renewal(&renewals_, &renewal_results_, std::move(id)); },
      .start_injector = [this]() -> Result<control::InjectorHandle> {
        ++injector_starts_;
        auto [batches, receiver] = input::make_batch_channel();
        injected_.emplace(std::move(receiver));
        return control::InjectorHandle{std::move(batches), injection_refused_};
      },
  };
  RunStart start{.channel = signaling::SignalChannel(std::move(parts)),
                 .accepted_at = accepted_at_,
                 .ice_servers = std::move(options.ice_servers),
                 .session_id = session_.id,
                 .commands = *receiver_,
                 .control_allowed = options.control_allowed,
                 .local_addresses = {"10.0.0.2"},
                 .relay_only_requested = options.relay_only_requested};
  boost::asio::co_spawn(io_, run_session(app_, std::move(seams), std::move(start)),
                        [this](std::exception_ptr failure, SessionEndReason reason) {
                          if (failure) ADD_FAILURE() << "the run threw";
                          result_ = std::move(reason);
                        });
  settle();
  offer_ = kOfferSdp;
}

void RunSim::settle() {
  while (io_.poll() > 0) {
  }
}

void RunSim::advance_to(Instant at) {
  settle();
  for (auto next = clock_.next_wake(); next && *next <= at; next = clock_.next_wake()) {
    clock_.move_to(*next);
    settle();
  }
  clock_.move_to(at);
  settle();
}

SessionEndReason RunSim::finish(std::chrono::steady_clock::duration at_most) {
  const auto end = now() + at_most;
  for (int idle = 0; !result_ && idle < 100;) {
    settle();
    if (result_) break;
    // The ending stops the pipeline on the blocking pool: its answer comes in real time, and the
    // simulated clock must not run on meanwhile.
    if (io_.run_one_for(20ms) > 0) continue;
    if (auto next = clock_.next_wake(); next && *next <= end) {
      clock_.move_to(*next);
      continue;
    }
    ++idle;
  }
  if (!result_) {
    ADD_FAILURE() << "the run did not end";
    return error_end("did not end");
  }
  return *result_;
}

std::size_t RunSim::count_in_log(std::string_view needle) {
  const std::string text = log();
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

std::string RunSim::sent_kinds() {
  std::string kinds;
  for (const auto& message : viewer_.take()) {
    if (!kinds.empty()) kinds += ' ';
    kinds += message.kind_name();
    if (const auto* bye = std::get_if<signaling::Bye>(&message.body)) kinds += "(" + std::string(signaling::reason_text(bye->reason)) + ")";
  }
  return kinds;
}

void RunSim::answer(std::string_view candidates) {
  viewer_.say(signaling::Answer{
      "v=0\r\no=- 2 2 IN IP4 0.0.0.0\r\na=fingerprint:sha-256 "
      "F0:E1:D2:C3:B4:A5:96:87:78:69:5A:4B:3C:2D:1E:0F:F0:E1:D2:C3:B4:A5:96:87:78:69:5A:4B:3C:2D:1E:0F\r\n" +
      std::string(candidates)});
}

void RunSim::connect(RunOptions options) {
  start_run(std::move(options));
  answer();
  settle();
  peer_.deliver({peer_event::Connected{}});
  settle();
  ASSERT_EQ(pipeline_.starts.size(), 1u);
  viewer_.take();
}

IceServer RunSim::expiring_turn(std::chrono::seconds from_now) {
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch());
  return {{"turn:192.0.2.1:3478"}, std::to_string((wall + from_now).count()) + ":alice", "secret"};
}

}  // namespace ovindra::session::host::testing
