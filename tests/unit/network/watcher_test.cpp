#include "network/status_watcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <mutex>
#include <sstream>

#include "network/status.hpp"
#include "support/started_log.hpp"

namespace ovindra::network {
namespace {

using namespace std::chrono_literals;

class StatusWatcher : public ::testing::Test {
 protected:
  void SetUp() override { testing::started_log_folder(); }

  // Runs the watcher for a few short periods; the events it sent.
  std::vector<std::string> watch(Expected<void, std::string> emit_result = {}) {
    boost::asio::io_context io;
    boost::asio::thread_pool blocking(1);
    std::vector<std::string> events;
    spawn_status_watcher({.runtime = io.get_executor(),
                          .blocking = blocking.get_executor(),
                          .stored = stored_,
                          .emit =
                              [&](std::string_view event, const nlohmann::ordered_json& payload) {
                                events.push_back(std::string(event) + " " + payload.dump());
                                return emit_result;
                              },
                          .period = 50ms});
    io.run_for(400ms);
    blocking.join();
    return events;
  }

  std::shared_ptr<base::RwLock<NetworkStatus>> stored_ = std::make_shared<base::RwLock<NetworkStatus>>(read_status());
};

TEST_F(StatusWatcher, SendsNothingWhileTheStatusStaysTheSame) { EXPECT_TRUE(watch().empty()); }

TEST_F(StatusWatcher, AnnouncesAChangeOnceAndStoresIt) {
  const NetworkStatus now = read_status();
  **base::write(*stored_) = NetworkStatus{true, {"203.0.113.7"}};
  EXPECT_EQ(watch(), std::vector<std::string>{"network://status " + to_json(now).dump()});
  EXPECT_EQ(**base::read(*stored_), now);
}

TEST_F(StatusWatcher, KeepsTheNewStatusWhenTheEventCannotBeSent) {
  **base::write(*stored_) = NetworkStatus{true, {"203.0.113.8"}};
  EXPECT_EQ(watch(unexpected(std::string("no window"))).size(), 1u);
  EXPECT_EQ(**base::read(*stored_), read_status());
  EXPECT_NE(testing::log_text().find("cannot emit network status: no window"), std::string::npos);
}

TEST_F(StatusWatcher, SkipsTicksWhileTheStoredStatusIsPoisoned) {
  try {
    auto held = base::write(*stored_);
    throw std::runtime_error("a writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(watch().empty());
  EXPECT_NE(testing::log_text().find("network status update failed: internal error: state lock poisoned"),
            std::string::npos);
}

}  // namespace
}  // namespace ovindra::network
