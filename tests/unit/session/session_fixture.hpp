#pragma once
// A session manager on a headless application handle whose events the test reads, with an
// application state whose history lives in a fresh folder; SessionWorld for a test that needs
// several, SessionFixture for one per test.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "headless_app.hpp"
#include "session/session_manager.hpp"
#include "state/app_state.hpp"
#include "support/temp_folder.hpp"

namespace ovindra::session {

class SessionWorld {
 public:
  using Json = nlohmann::ordered_json;

  // `approval_window_failure`: building the approval window fails with this text.
  explicit SessionWorld(std::optional<std::string> approval_window_failure = std::nullopt)
      : app_({.autostart_entry = folder_.path() / "entry.desktop",
              .program = "/bin/true",
              .approval_window_failure = std::move(approval_window_failure),
              .runtime_threads = 1},
             [this](const Json& line) {
               std::lock_guard held(mutex_);
               if (line.contains("event")) events_.push_back(line);
               if (line.contains("event") || line.contains("shell")) lines_.push_back(line);
             }) {
    auto history = storage::history::HistoryStore::load(folder_.path() / "history.json");
    state_ = std::make_shared<state::AppState>(
        folder_.path(), folder_.path() / "logs", std::nullopt, device::HostInfo{"office", "linux", "cpu", 4, 1024},
        folder_.path() / "logs",
        device::DeviceIdentity{1, *device::RemoteId::from_number(111222333), 1, device::RemoteIdSource::Local},
        storage::settings::Settings{}, std::move(history).value(), network::NetworkStatus{});
    app_.state().manage(state_);
    sessions_ = std::make_shared<SessionManager>(app_);
    app_.state().manage(sessions_);
  }

  // The payloads of "session://changed" so far.
  std::vector<Json> changes() {
    std::lock_guard held(mutex_);
    std::vector<Json> payloads;
    for (const auto& event : events_)
      if (event["event"] == "session://changed") payloads.push_back(event["payload"]);
    return payloads;
  }

  // Events and effects on the desktop, in the order they happened.
  std::vector<Json> lines() {
    std::lock_guard held(mutex_);
    return lines_;
  }

  std::vector<storage::history::HistoryEntry> history() { return (*base::lock(state_->history))->newest_first(); }

  // Registers a session whose command channel the test holds.
  SessionSnapshot start(SessionRole role, SessionPhase phase, SessionPeer peer = {}) {
    auto [sender, receiver] = make_command_channel(app_.runtime());
    receiver_.emplace(std::move(receiver));
    auto started = sessions_->start(role, phase, std::move(peer), std::move(sender));
    EXPECT_TRUE(started && *started);
    return started && *started ? **started : SessionSnapshot{};
  }

  static device::RemoteId id(std::uint32_t number) { return *device::RemoteId::from_number(number); }

  testing::TempFolder folder_;
  std::mutex mutex_;
  std::vector<Json> events_;
  std::vector<Json> lines_;
  harness::HeadlessApp app_;
  std::shared_ptr<state::AppState> state_;
  std::shared_ptr<SessionManager> sessions_;
  std::optional<CommandReceiver> receiver_;
};

class SessionFixture : public ::testing::Test, public SessionWorld {
 protected:
  using SessionWorld::SessionWorld;
};

}  // namespace ovindra::session
