// The viewer's look-up on a real LAN of two network namespaces: the headless driver in one
// finds a host that another mDNS implementation advertises in the other, by its Remote ID.

#include <gtest/gtest.h>

#include "support/lan_network.hpp"
#include "integration/session/session_harness_test.hpp"

namespace ovindra::lan_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr const char* kHostId = "555666777";

class ViewerLookUp : public testing::SessionHarnessTest {
 protected:
  void SetUp() override {
    SessionHarnessTest::SetUp();
    ASSERT_EQ(network_.problem(), "");
    start_harness({{"OVINDRA_HARNESS_DISCOVERY", "1"}}, {"ip", "netns", "exec", network_.computer(1)});
  }

  LanNetwork network_{2};
};

TEST_F(ViewerLookUp, AnAdvertisedHostIsFoundByItsIdWithinTheBrowseTimeAndItsLowestAddressTriedFirst) {
  // The host has two addresses and advertises the higher one first.
  ASSERT_EQ(run({"ip", "-n", network_.computer(0), "addr", "add", "192.0.2.200/24", "dev", network_.interface(0)}), "");
  auto host = network_.start(0, {"/usr/bin/python3", ZEROCONF_PEER, "host", kHostId, "Zeroconf Desk", "47811",
                                 "192.0.2.200", LanNetwork::address(0)});
  ASSERT_EQ(wait_for_lines(*host, "listening", 1, 10s).size(), 1u) << host->output() << host->errors();

  const auto asked = std::chrono::steady_clock::now();
  const Json first = call("connect_to_device", {{"target", kHostId}})["result"];
  EXPECT_EQ(first["phase"], "resolving");
  const auto connected = wait_for_lines(*host, "connected", 1, 10s);
  ASSERT_EQ(connected.size(), 1u) << host->output() << host->errors();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
  EXPECT_EQ(connected[0]["connected"], LanNetwork::address(0));
  EXPECT_EQ(connected[0]["hello"]["targetId"], kHostId);

  const Json ended = ended_session();
  EXPECT_EQ(ended["end"], (Json{{"kind", "declined"}}));
  EXPECT_EQ(ended["peer"]["name"], "Zeroconf Desk");
  EXPECT_EQ(ended["peer"]["address"], LanNetwork::address(0));
  const Json history = call("list_history")["result"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["remoteId"], kHostId);
  EXPECT_EQ(history[0]["outcome"], "rejected");
}

TEST_F(ViewerLookUp, AnIdThatNobodyAdvertisesIsNotFoundAfterTheBrowseTime) {
  const auto asked = std::chrono::steady_clock::now();
  call("connect_to_device", {{"target", kHostId}});
  const Json ended = ended_session();
  EXPECT_EQ(ended["end"], (Json{{"kind", "notFound"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 4s);
}

}  // namespace
}  // namespace ovindra::lan_test
