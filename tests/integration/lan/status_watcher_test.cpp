#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support/lan_network.hpp"

namespace ovindra::lan_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Change {
  const char* action;  // "add" or "del"
  const char* address;
  std::optional<std::vector<std::string>> announced;  // none: nothing is sent
};

// The periodic reading is a minute apart, so every event within seconds comes from the kernel's
// change notification.
TEST(NetworkStatusInNamespace, EachAddressChangeSendsExactlyOneStatus) {
  LanNetwork network(1);
  ASSERT_EQ(network.problem(), "");
  auto watcher = network.start(0, {LAN_PROBE, "watch", "60000"});
  const auto watching = wait_for_lines(*watcher, "watching", 1, 10s);
  ASSERT_EQ(watching.size(), 1u) << watcher->output() << watcher->errors();
  EXPECT_EQ(watching[0]["watching"], (Json{{"online", true}, {"lanAddresses", {"192.0.2.1"}}}));

  const std::vector<Change> changes = {
      {"add", "198.51.100.7/24", {{"192.0.2.1", "198.51.100.7"}}},
      {"add", "169.254.7.7/16", std::nullopt},
      {"add", "10.0.0.5/8", {{"10.0.0.5", "192.0.2.1", "198.51.100.7"}}},
      {"del", "198.51.100.7/24", {{"10.0.0.5", "192.0.2.1"}}},
      {"del", "10.0.0.5/8", {{"192.0.2.1"}}},
      {"del", "192.0.2.1/24", {{}}},
  };
  std::size_t sent = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE(std::string(change.action) + " " + change.address);
    ASSERT_EQ(run({"ip", "-n", network.computer(0), "addr", change.action, change.address, "dev",
                   network.interface(0)}),
              "");
    if (!change.announced) continue;
    const auto events = wait_for_lines(*watcher, "event", ++sent, 5s);
    ASSERT_EQ(events.size(), sent) << watcher->output();
    EXPECT_EQ(events.back(), (Json{{"event", "network://status"},
                                   {"payload",
                                    {{"online", !change.announced->empty()},
                                     {"lanAddresses", change.announced->empty() ? Json::array()
                                                                                : Json(*change.announced)}}}}));
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(lines_with(*watcher, "event").size(), sent) << watcher->output();
}

}  // namespace
}  // namespace ovindra::lan_test
