#pragma once
// A harness whose settings name the rendezvous double, which signs it in and keeps it online, and
// waits on its server status.

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/harness_fixture.hpp"
#include "support/rendezvous_double.hpp"
#include "support/rendezvous_relay.hpp"
#include "support/rendezvous_script.hpp"

namespace ovindra::testing {

class ServerHarnessTest : public HarnessTest {
 protected:
  void SetUp() override {
    HarnessTest::SetUp();
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "settings.json") << Json{{"serverUrl", server_.server_url()}}.dump();
  }

  // The status once `wanted` holds, or the last one when the time is up.
  static Json status_when(HarnessProcess& harness, const std::function<bool(const Json&)>& wanted,
                          std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Json status = harness.call("get_server_status")["result"];
      if (wanted(status) || std::chrono::steady_clock::now() > deadline) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static Json status_in(HarnessProcess& harness, const std::string& state) {
    return status_when(harness, [&](const Json& status) { return status["state"] == state; });
  }

  RendezvousDouble server_{{}};
  AccountDesk desk_{server_};
  RendezvousRelay relay_{server_, desk_};
};

}  // namespace ovindra::testing
