#pragma once
// The rendezvous service of a headless application, in simulated time, against the server
// double: the test plays the server on the WebSocket and the account desk answers the API. One
// rig per case: tables make one for each row.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "headless_app.hpp"
#include "login_file.hpp"
#include "server/server_service.hpp"
#include "state/app_state.hpp"
#include "support/keyring_session.hpp"
#include "support/manual_clock.hpp"
#include "support/rendezvous_script.hpp"
#include "support/started_log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

namespace ovindra::server {

using namespace std::chrono_literals;
using testing::Json;

// The server's side: the double with its account desk, for one rig or shared by several.
struct ServerSide {
  testing::RendezvousDouble server{{}};
  testing::AccountDesk desk{server};
};

class ServiceRig {
 public:
  static constexpr std::uint32_t kLocalId = 111222333;

  explicit ServiceRig(std::shared_ptr<ServerSide> side = std::make_shared<ServerSide>())
      : side_(std::move(side)),
        server_(side_->server),
        desk_(side_->desk),
        log_start_(testing::log_text().size()),
        app_({.autostart_entry = folder_.root() / "entry.desktop", .program = "/bin/true", .runtime_threads = 2},
             [this](const Json& line) { note(line); }) {
    testing::without_secret_service(folder_.root());
    storage::settings::Settings settings;
    settings.server_url = server_.server_url();
    settings.computer_name = "Office PC";
    auto history = storage::history::HistoryStore::load(folder_.data_dir() / "history.json");
    state_ = std::make_shared<state::AppState>(
        folder_.data_dir(), folder_.root() / "logs", std::nullopt, device::HostInfo{"office", "Debian 12", "cpu", 4, 1024},
        folder_.root() / "logs",
        device::DeviceIdentity{1, *device::RemoteId::from_number(kLocalId), 1, device::RemoteIdSource::Local},
        settings, std::move(history).value(), network::NetworkStatus{});
    app_.state().manage(state_);
  }

  // As the program ends: the service's tasks first, while the runtime still runs.
  ~ServiceRig() {
    if (service_) service_->stop();
  }

  void start() {
    StateView view{state_->data_dir, state_->host_info, &state_->settings, &state_->identity};
    service_ = std::make_shared<ServerService>(app_, view, folder_.store(),
                                               ServiceOptions{clock_, {}, [] { return 0.5; }});
    service_->set_incoming_handler([this](sessions::IncomingSessionRequest request) {
      std::lock_guard held(mutex_);
      incoming_.push_back(std::move(request));
      changed_.notify_all();
    });
    service_->set_remote_id_observer([this] { ++remote_id_changes_; });
    app_.state().manage(service_);
    service_->start();
  }

  // Until the status satisfies `wanted`; its last value either way.
  ServerStatus wait_status(const std::function<bool(const ServerStatus&)>& wanted, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock held(mutex_);
    changed_.wait_for(held, timeout, [&] { return wanted(service_->status()); });
    return service_->status();
  }
  ServerStatus wait_state(ServerState state) {
    return wait_status([state](const ServerStatus& status) { return status.state == state; });
  }

  // A client through the whole handshake, the status online.
  std::shared_ptr<testing::WsPeer> online(const Json& registered = testing::registered_payload(200000001)) {
    auto peer = server_.next_websocket(10s);
    EXPECT_TRUE(peer);
    if (!peer) return nullptr;
    EXPECT_TRUE(testing::accept_device(*peer, registered));
    EXPECT_EQ(wait_state(ServerState::Online).state, ServerState::Online);
    return peer;
  }

  // The payloads of one event so far.
  std::vector<Json> events(const std::string& name) {
    std::lock_guard held(mutex_);
    std::vector<Json> payloads;
    for (const auto& line : lines_)
      if (line.value("event", "") == name) payloads.push_back(line["payload"]);
    return payloads;
  }

  std::optional<sessions::IncomingSessionRequest> next_incoming(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock held(mutex_);
    if (!changed_.wait_for(held, timeout, [&] { return !incoming_.empty(); })) return std::nullopt;
    auto request = std::move(incoming_.front());
    incoming_.erase(incoming_.begin());
    return request;
  }

  device::DeviceIdentity identity() { return *base::read_ignoring_poison(state_->identity); }

  // This server's entry in the login file.
  std::optional<credentials::Credentials> stored_login() {
    auto content = folder_.store()->load();
    if (!content) return std::nullopt;
    auto entry = content->servers.find(server_.server_url());
    return entry == content->servers.end() ? std::nullopt : std::optional(entry->second);
  }

  // Runs a coroutine on the service's runtime and waits for its result.
  template <class T>
  T run_sync(boost::asio::awaitable<T> task) {
    auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return std::move(*boost::asio::co_spawn(app_.runtime(), wrapped(std::move(task)), boost::asio::use_future).get());
  }
  void run_sync(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(app_.runtime(), std::move(task), boost::asio::use_future).get();
  }

  // What the log says since the rig began.
  bool logged(const std::string& text) { return testing::log_text().substr(log_start_).find(text) != std::string::npos; }
  bool wait_log(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return wait_until([&] { return logged(text); }, timeout);
  }
  // Until `done` holds, looking every few milliseconds.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The first status announced from the `seen`th on that is neither connecting nor online.
  ServerStatus status_after_online(std::size_t seen) {
    std::optional<Json> found;
    wait_until([&] {
      const auto statuses = events("server://status");
      for (std::size_t i = seen; i < statuses.size(); ++i) {
        if (statuses[i]["state"] == "connecting" || statuses[i]["state"] == "online") continue;
        found = statuses[i];
        return true;
      }
      return false;
    });
    if (!found) return service_->status();
    ServerStatus status{ServerState::Retrying, (*found)["address"], std::nullopt, std::nullopt};
    if ((*found)["state"] == "stopped") status.state = ServerState::Stopped;
    for (int problem = 0; problem <= static_cast<int>(ServerProblem::invalid_address); ++problem)
      if ((*found)["problem"] == problem_text(static_cast<ServerProblem>(problem)))
        status.problem = static_cast<ServerProblem>(problem);
    if (!(*found)["retryAtMs"].is_null()) status.retry_at_ms = (*found)["retryAtMs"].get<std::int64_t>();
    return status;
  }

  // How far ahead of the wall clock each "retrying" status so far planned its next attempt.
  std::vector<std::int64_t> retry_delays() {
    std::vector<std::int64_t> delays;
    for (const auto& status : events("server://status"))
      if (status["state"] == "retrying") delays.push_back(status["retryAtMs"].get<std::int64_t>() - clock_->wall_ms());
    return delays;
  }

  // Until a line that the application wrote satisfies `wanted`.
  bool wait_line(const std::function<bool(const Json&)>& wanted, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, timeout, [&] { return std::any_of(lines_.begin(), lines_.end(), wanted); });
  }

  void note(const Json& line) {
    std::lock_guard held(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }

  testing::LoginFolder folder_;
  std::shared_ptr<ServerSide> side_;
  testing::RendezvousDouble& server_;
  testing::AccountDesk& desk_;
  std::size_t log_start_;
  std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> lines_;
  std::atomic<int> remote_id_changes_{0};
  harness::HeadlessApp app_;
  // After the application: channels go while its runtime still exists.
  std::vector<sessions::IncomingSessionRequest> incoming_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<ServerService> service_;
};

}  // namespace ovindra::server
