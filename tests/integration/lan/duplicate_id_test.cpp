// The duplicate-ID watcher of the headless driver, with a second computer on the LAN that
// advertises the driver's own Remote ID.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/harness_process.hpp"
#include "support/lan_network.hpp"
#include "support/temp_folder.hpp"

namespace ovindra::lan_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

TEST(DuplicateIdWatcher, WarnsOfAnotherComputerWithThisIdButNeverOfItself) {
  LanNetwork network(2);
  ASSERT_EQ(network.problem(), "");
  testing::TempFolder folder;
  testing::HarnessProcess host(folder.path(), {{"OVINDRA_HARNESS_LAN_LISTENER", "1"}}, network.launcher(0));
  const Json device = host.call("get_device_overview")["result"];
  const std::string id = device["remoteId"];
  auto twin = network.start(1, {LAN_PROBE, "advertise", "47001", "Twin", id});
  ASSERT_EQ(wait_for_lines(*twin, "advertised", 1, 10s).size(), 1u) << twin->errors();

  // The first look comes 20 s after the listener started, and browses for 3 s.
  Json lan;
  for (auto deadline = std::chrono::steady_clock::now() + 40s; std::chrono::steady_clock::now() < deadline;) {
    lan = host.call("get_device_overview")["result"]["lan"];
    if (!lan["duplicateIdAt"].empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(lan["duplicateIdAt"], Json::array({"192.0.2.2"}));  // not 192.0.2.1, where it advertises itself
  EXPECT_EQ(lan["discoverable"], true);
  std::size_t changed = 0;
  for (const auto& line : host.others())
    if (line.value("event", "") == "device://changed") {
      EXPECT_EQ(line["payload"], nullptr);
      ++changed;
    }
  EXPECT_EQ(changed, 1u);

  // The log is written a moment after the status changed.
  const std::string grouped = id.substr(0, 3) + " " + id.substr(3, 3) + " " + id.substr(6);
  const std::string warning =
      "WARN ovindra_lib::session::listener: another computer on the LAN uses this computer's ID id=" + grouped +
      " at=[192.0.2.2]";
  std::string log;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       log.find(warning) == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    log.clear();
    for (const auto& file : std::filesystem::directory_iterator(folder.path() / "data/app.zelvora.ovindra/logs")) {
      std::ifstream in(file.path());
      log += std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  EXPECT_NE(log.find(warning), std::string::npos) << log;
}

}  // namespace
}  // namespace ovindra::lan_test
