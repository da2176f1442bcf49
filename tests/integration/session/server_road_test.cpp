// The road through the rendezvous server: two headless drivers sign in to the server double on
// loopback, one asks for the other's screen by its Remote ID, the other's person accepts, and the
// session runs between them through the server's relay.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "integration/session/session_harness_test.hpp"
#include "support/loopback_server.hpp"
#include "support/rendezvous_double.hpp"
#include "support/rendezvous_relay.hpp"
#include "support/rendezvous_script.hpp"

namespace ovindra::testing {
namespace {

using namespace std::chrono_literals;

class ServerRoad : public SessionHarnessTest {
 protected:
  void SetUp() override {
    SessionHarnessTest::SetUp();
    // The viewer is the fixture's own driver; the host has a folder of its own.
    const std::filesystem::path host_root = root_ / "host";
    for (const auto& data : {data_dir(), program_data_folder(host_root / "data")}) {
      std::filesystem::create_directories(data);
      std::ofstream(data / "settings.json") << Json{{"serverUrl", server_.server_url()}}.dump();
    }
    // The login's key goes to a key file, never into the keyring of whoever runs the tests.
    const std::map<std::string, std::string> environment{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-such-bus").string()}};
    host_.emplace(host_root, environment);
    start_harness(environment);
  }
  void TearDown() override {
    harness_.reset();
    host_.reset();
    SessionHarnessTest::TearDown();
  }

  static Json online(HarnessProcess& driver) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    for (;;) {
      Json status = driver.call("get_server_status")["result"];
      if (status["state"] == "online" || std::chrono::steady_clock::now() > deadline) return status;
      std::this_thread::sleep_for(20ms);
    }
  }
  Json host_session_in(const std::string& phase) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    for (;;) {
      Json snapshot = host_->call("get_session")["result"];
      if ((snapshot.is_object() && snapshot["phase"] == phase) || std::chrono::steady_clock::now() > deadline)
        return snapshot;
      std::this_thread::sleep_for(20ms);
    }
  }

  RendezvousDouble server_{{}};
  AccountDesk desk_{server_};
  RendezvousRelay relay_{server_, desk_};
  std::optional<HarnessProcess> host_;
};

TEST_F(ServerRoad, ARequestByRemoteIdIsApprovedAtTheHostAndItsOfferReachesTheViewer) {
  const std::string address = "127.0.0.1:" + std::to_string(server_.port());
  for (HarnessProcess* driver : {&*harness_, &*host_}) {
    const Json status = online(*driver);
    EXPECT_EQ(status, (Json{{"state", "online"}, {"address", address}, {"problem", nullptr}, {"retryAtMs", nullptr}}));
  }
  // Each took the Remote ID the server gave it.
  const std::string viewer_id = call("get_device_overview")["result"]["remoteId"];
  const std::string host_id = host_->call("get_device_overview")["result"]["remoteId"];
  ASSERT_NE(viewer_id, host_id);

  const Json first = call("connect_to_device", {{"target", host_id}})["result"];
  const Json asked = host_session_in("awaitingApproval");
  ASSERT_TRUE(asked.is_object()) << asked.dump();
  EXPECT_EQ(asked["peer"]["remoteId"], viewer_id);
  const Json waiting = session_in("awaitingApproval");
  EXPECT_EQ(waiting["id"], first["id"]);

  const Json answer =
      host_->call("respond_to_request", {{"sessionId", asked["id"]}, {"accept", true}, {"allowControl", false}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json offered = session_when([](const Json& snapshot) { return snapshot["offerRevision"] == 1; });
  EXPECT_EQ(offered["phase"], "negotiating");
  EXPECT_EQ(offered["peer"]["remoteId"], host_id);
  EXPECT_EQ(offered["offerSdp"].get<std::string>().rfind("v=0\r\n", 0), 0u);
  EXPECT_EQ(host_session_in("negotiating")["phase"], "negotiating");

  // The viewer ends it; the host hears it through the server.
  EXPECT_EQ(call("end_session", {{"sessionId", first["id"]}})["ok"], true);
  EXPECT_EQ(ended_session()["end"], (Json{{"kind", "localEnded"}}));
  EXPECT_EQ(host_session_in("ended")["phase"], "ended");
}

}  // namespace
}  // namespace ovindra::testing
