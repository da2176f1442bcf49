#pragma once
// A session test through the headless driver: commands as the page calls them, the published
// snapshots, the history and the log of one harness process.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness_fixture.hpp"

namespace ovindra::testing {

class SessionHarnessTest : public HarnessTest {
 protected:
  using Json = nlohmann::ordered_json;

  // `prefix` runs the harness through another program, such as `ip netns exec`.
  void start_harness(std::map<std::string, std::string> environment = {}, std::vector<std::string> prefix = {}) {
    harness_.emplace(root_, std::move(environment), std::move(prefix));
    own_id_ = call("get_device_overview")["result"]["remoteId"].get<std::string>();
  }

  Json call(const std::string& command, const Json& args = Json::object()) { return harness_->call(command, args); }

  // Asks for the session until `done` holds; the harness's session task runs meanwhile.
  Json session_when(const std::function<bool(const Json&)>& done,
                    std::chrono::milliseconds patience = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      Json snapshot = call("get_session")["result"];
      if (done(snapshot) || std::chrono::steady_clock::now() > deadline) return snapshot;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Json session_in(const std::string& phase) {
    return session_when([&](const Json& snapshot) { return snapshot.is_object() && snapshot["phase"] == phase; });
  }
  // The end is published just after the slot shows it, and the history entry is written after
  // that: wait for the published end before reading either.
  Json ended_session(std::chrono::milliseconds patience = std::chrono::seconds(15)) {
    Json ended = session_when([](const Json& snapshot) { return snapshot["phase"] == "ended"; }, patience);
    session_when([&](const Json&) { return !changes().empty() && changes().back() == ended; });
    return ended;
  }

  std::vector<Json> changes() const {
    std::vector<Json> payloads;
    for (const auto& line : harness_->others())
      if (line.value("event", "") == "session://changed") payloads.push_back(line["payload"]);
    return payloads;
  }

  // Waits a little for the log line that holds every text.
  std::string log_line_with(const std::vector<std::string>& texts) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      std::error_code missing;
      for (const auto& file : std::filesystem::directory_iterator(data_dir() / "logs", missing)) {
        std::istringstream lines(read_file(file.path()));
        for (std::string line; std::getline(lines, line);) {
          bool all = true;
          for (const auto& text : texts) all = all && line.find(text) != std::string::npos;
          if (all) return line;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Another valid Remote ID than this computer's.
  std::string other_id() const { return own_id_ == "123456789" ? "987654321" : "123456789"; }

  std::optional<HarnessProcess> harness_;
  std::string own_id_;
};

}  // namespace ovindra::testing
